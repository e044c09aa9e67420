// Listing of old archives: the long listing line, the permission text, the
// free-space check of the s option and the total original size.
#include "iaxxomuvl.h"
#include "iaxxomuvlint.h"

#include "filesys.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A new table gets this many rows, and each growth adds as many again.
constexpr size_t kSpaceRowsStep = 20;
constexpr size_t kSpacePathSize = 4097;
// Upper bound on the climb towards the base directory in OldSpaceAccount; the last pass charges
// row 0 whatever path is left.
constexpr int kSpacePasses = 99;

// Keeps a size as whole kilobytes plus a remainder below 1024, so the bytes of many small files
// add up without rounding loss. With a remainder of 1000, adding 100 makes 1100: kbytes rises by 1
// and 76 stays as the remainder.
void AddBytes(OldSpaceRow *row, uint64_t n) {
  uint64_t total = n + row->remainder;
  row->kbytes += static_cast<int64_t>(total / 1024);
  row->remainder = total % 1024;
}

// Directory of a row (or of a space path): the base joined with its relative form.
bool RowDirectory(const char *base, const char *name, char *out) {
  std::string rel = OldRelativePath(name);
  return OldJoinPath(base, rel.c_str(), out, kSpacePathSize) != nullptr;
}

bool SameFileSystem(const char *a, const char *b) {
  try {
    return IsSameFileSystem(a, b);
  } catch (...) {
    return false;  // a row that cannot be measured does not take the entry
  }
}

// Adds a row named name with n bytes; its index, or -1 when memory runs out.
long AddRow(OldSpaceTable *table, const char *name, int64_t kbytes, uint64_t bytes) {
  // Growing comes before the row pointer is taken, because realloc may move the rows. The count
  // rises only at the end, so a failure here leaves the used rows as they were.
  if (!OldSpaceTableGrow(table)) return -1;
  char *copy = strdup(name);
  if (copy == nullptr) return -1;
  OldSpaceRow *row = &table->rows[table->count];
  row->name = copy;
  row->kbytes = kbytes;
  row->remainder = 0;
  AddBytes(row, bytes);
  return static_cast<long>(table->count++);
}

bool ReplaceSpacePath(OldEntry *entry, const char *text) {
  // The copy is made before the old path is released: a failure keeps the old path, and text may
  // point into it.
  char *copy = strdup(text);
  if (copy == nullptr) return false;
  free(entry->spacePath);
  entry->spacePath = copy;
  return true;
}

}  // namespace

// The result lives in one static buffer that the next call overwrites, so use or copy it before
// calling again. Example: mode 0x41ED gives "drwxr-xr-x".
extern "C" const char *OldModeString(uint32_t mode) {
  static char text[11];
  text[0] = (mode & 0x4000) ? 'd' : '-';
  text[1] = (mode & 0x100) ? 'r' : '-';
  text[2] = (mode & 0x080) ? 'w' : '-';
  // The bits 0x800, 0x400 and 0x200 each take the execute place of their group and show 's'
  // whether or not the execute bit is set.
  text[3] = (mode & 0x800) ? 's' : (mode & 0x040) ? 'x' : '-';
  text[4] = (mode & 0x020) ? 'r' : '-';
  text[5] = (mode & 0x010) ? 'w' : '-';
  text[6] = (mode & 0x400) ? 's' : (mode & 0x008) ? 'x' : '-';
  text[7] = (mode & 0x004) ? 'r' : '-';
  text[8] = (mode & 0x002) ? 'w' : '-';
  text[9] = (mode & 0x200) ? 's' : (mode & 0x001) ? 'x' : '-';
  text[10] = '\0';
  return text;
}

void OldPrintListLine(const OldEntry *entry, const char *storedName) {
  char when[13];
  time_t t = entry->mtime;
  struct tm tmv;
  // strftime returns 0 when the text does not fit, and the buffer content is then undefined, so
  // the date is left empty.
  if (localtime_r(&t, &tmv) == nullptr || strftime(when, sizeof when, "%b %d %H:%M", &tmv) == 0)
    when[0] = '\0';
  printf("%s  %9lu  %s   %s\n", OldModeString(entry->mode),
         static_cast<unsigned long>(entry->origSize), when, storedName);
}

// Returns 0 also when only the name of row 0 could not be copied. The rows are allocated in that
// case, so the caller must still run OldSpaceTableClear.
extern "C" int OldSpaceTableNew(OldSpaceTable *table) {
  if (table == nullptr) return 0;
  table->rows = static_cast<OldSpaceRow *>(calloc(kSpaceRowsStep, sizeof(OldSpaceRow)));
  table->count = 0;
  table->capacity = table->rows ? kSpaceRowsStep : 0;
  if (table->rows == nullptr) return 0;
  OldSpaceTableReset(table);
  return table->rows[0].name != nullptr;
}

extern "C" void OldSpaceTableReset(OldSpaceTable *table) {
  if (table == nullptr || table->rows == nullptr) return;
  // Goes over the whole capacity, not just count, which relies on unused rows holding a null name.
  // The capacity is kept, and row 0 becomes the base directory again.
  for (size_t i = 0; i < table->capacity; ++i) {
    free(table->rows[i].name);
    table->rows[i] = OldSpaceRow{};
  }
  table->rows[0].name = strdup(".");
  table->count = 1;
}

extern "C" int OldSpaceTableGrow(OldSpaceTable *table) {
  if (table == nullptr) return 0;
  // One row always stays spare: with a capacity of 20, a count of 18 still fits, while a count of
  // 19 grows the table to 40.
  if (table->count + 1 < table->capacity) return 1;
  size_t capacity = table->capacity + kSpaceRowsStep;
  auto *rows = static_cast<OldSpaceRow *>(realloc(table->rows, capacity * sizeof(OldSpaceRow)));
  if (rows == nullptr) return 0;
  // realloc does not clear the added rows; without this, Reset and Clear would free garbage names.
  for (size_t i = table->capacity; i < capacity; ++i) rows[i] = OldSpaceRow{};
  table->rows = rows;
  table->capacity = capacity;
  return 1;
}

extern "C" void OldSpaceTableClear(OldSpaceTable *table) {
  if (table == nullptr) return;
  if (table->rows != nullptr)
    for (size_t i = 0; i < table->capacity; ++i) free(table->rows[i].name);
  free(table->rows);
  table->rows = nullptr;
  table->count = 0;
  table->capacity = 0;
}

// The caller releases the text with free. A null result means an empty table or no memory, so
// callers must know that the table has rows to tell the two apart.
extern "C" char *OldSpaceReport(const OldSpaceTable *table, int missing) {
  if (table == nullptr || table->rows == nullptr || table->count == 0) return nullptr;
  try {
    std::string text = missing ? "The extraction failed due to missing free space:\n"
                               : "The extraction requires the following free space:\n";
    for (size_t i = 0; i < table->count; ++i) {
      const OldSpaceRow &row = table->rows[i];
      char line[128];
      snprintf(line, sizeof line, "    %ld KBytes%s on ", static_cast<long>(row.kbytes),
               missing ? " missing" : "");
      text += line;
      text += row.name ? row.name : "";
      text += '\n';
    }
    return strdup(text.c_str());
  } catch (...) {
    return nullptr;
  }
}

// With no table from the caller, the missing rows go into ownMissing. The check then points into
// itself and must not be copied or moved until OldSpaceCheckEnd.
int OldSpaceCheckStart(OldSpaceCheck *check, OldSpaceTable *missing, int *code, char **message) {
  if (!OldSpaceTableNew(&check->needed)) {
    OldSpaceTableClear(&check->needed);
    OldSetError(code, message, OLD_ERR_NOMEM, nullptr);
    return 0;
  }
  if (missing == nullptr) {
    if (!OldSpaceTableNew(&check->ownMissing)) {
      OldSpaceTableClear(&check->needed);
      OldSpaceTableClear(&check->ownMissing);
      OldSetError(code, message, OLD_ERR_NOMEM, nullptr);
      return 0;
    }
    missing = &check->ownMissing;
  }
  check->missing = missing;
  check->active = true;
  return 1;
}

// Releases only the tables the check owns; one passed in by the caller keeps its rows for the
// caller to read. A second call does nothing.
void OldSpaceCheckEnd(OldSpaceCheck *check) {
  if (!check->active) return;
  OldSpaceTableClear(&check->needed);
  OldSpaceTableClear(&check->ownMissing);
  check->active = false;
}

// Charges the entry to a row of its file system by climbing from its path to the nearest directory
// that exists. For "a/b/f" with only "a" present, pass 1 tries "a/b" and pass 2 settles on "a".
// Call it before the entry joins ctx->entryList, or the list search would find the entry itself.
int OldSpaceAccount(const OldArchiveContext *ctx, OldSpaceCheck *check, OldEntry *entry,
                    int *code, char **message) {
  OldSpaceTable *table = &check->needed;
  const char *base = OldBaseDir(ctx);
  if (!ReplaceSpacePath(entry, entry->name)) {
    OldSetError(code, message, OLD_ERR_NOMEM, nullptr);
    return 0;
  }
  char target[kSpacePathSize];
  if (OldJoinPath(base, entry->name, target, sizeof target) == nullptr) {
    OldSetError(code, message, OLD_ERR_FILENAME, entry->name);
    return 0;
  }
  uint64_t existing = 0;
  struct stat st;
  if (stat(target, &st) == 0 && st.st_size >= 1) existing = static_cast<uint64_t>(st.st_size);
  // Only growth over a file already at the target counts: 5000 bytes over an existing 3000 need
  // 2000, and a smaller file needs 0, which also keeps the unsigned subtraction from wrapping.
  uint64_t needed = entry->origSize > existing ? entry->origSize - existing : 0;

  char candidate[kSpacePathSize];
  for (int pass = 1; pass <= kSpacePasses; ++pass) {
    char *dir = nullptr;
    if (!OldSplitPath(entry->spacePath, &dir, nullptr) ||
        !ReplaceSpacePath(entry, dir ? dir : ".")) {
      free(dir);
      OldSetError(code, message, OLD_ERR_NOMEM, nullptr);
      return 0;
    }
    free(dir);
    if (strcmp(entry->spacePath, ".") == 0 || pass == kSpacePasses) {
      AddBytes(&table->rows[0], needed);
      entry->spaceRow = 0;
      return 1;
    }
    if (!RowDirectory(base, entry->spacePath, candidate)) {
      OldSetError(code, message, OLD_ERR_FILENAME, entry->spacePath);
      return 0;
    }
    // A directory that does not exist yet has no file system to measure, so the next pass tries
    // its parent.
    if (access(candidate, F_OK) != 0) continue;

    // An earlier entry with the same space path has already settled the row, which saves comparing
    // file systems again.
    for (const OldEntry *e = ctx->entryList; e; e = e->next) {
      if (e->spacePath == nullptr || strcmp(e->spacePath, entry->spacePath) != 0) continue;
      long row = e->spaceRow;
      if (row < 0 || static_cast<size_t>(row) >= table->count) row = 0;
      AddBytes(&table->rows[row], needed);
      entry->spaceRow = static_cast<int32_t>(row);
      return 1;
    }

    char rowDir[kSpacePathSize];
    for (size_t i = 0; i < table->count; ++i) {
      if (!RowDirectory(base, table->rows[i].name, rowDir)) continue;
      if (!SameFileSystem(rowDir, candidate)) continue;
      AddBytes(&table->rows[i], needed);
      entry->spaceRow = static_cast<int32_t>(i);
      // The row keeps the shorter path as its name, so "data/x/y" gives way to "data/x".
      if (strlen(entry->spacePath) < strlen(table->rows[i].name)) {
        char *copy = strdup(entry->spacePath);
        if (copy == nullptr) {
          OldSetError(code, message, OLD_ERR_NOMEM, nullptr);
          return 0;
        }
        free(table->rows[i].name);
        table->rows[i].name = copy;
      }
      return 1;
    }

    long row = AddRow(table, entry->spacePath, 0, needed);
    if (row < 0) {
      OldSetError(code, message, OLD_ERR_NOMEM, nullptr);
      return 0;
    }
    entry->spaceRow = static_cast<int32_t>(row);
    return 1;
  }
  return 1;
}

// Run this after the last entry is accounted. Command 't' prints the requirement first and is then
// judged like the others. When space is short, the missing table stays filled beside the error.
int OldSpaceCheckFinish(const OldArchiveContext *ctx, OldSpaceCheck *check, int *code,
                        char **message) {
  const char *base = OldBaseDir(ctx);
  if (ctx->command == 't') {
    /* The table always has the row of the target directory: no report
     * means no memory for it. */
    char *report = OldSpaceReport(&check->needed, 0);
    if (report == nullptr) {
      OldSetError(code, message, OLD_ERR_NOMEM, nullptr);
      return 0;
    }
    printf("%s", report);
    free(report);
  }

  OldSpaceTable *missing = check->missing;
  // Unlike OldSpaceTableReset, this puts no "." row back, because a count of 0 has to mean that
  // nothing is missing.
  for (size_t i = 0; i < missing->capacity; ++i) {
    free(missing->rows[i].name);
    missing->rows[i] = OldSpaceRow{};
  }
  missing->count = 0;

  char dir[kSpacePathSize];
  for (size_t i = 0; i < check->needed.count; ++i) {
    const OldSpaceRow &row = check->needed.rows[i];
    if (!RowDirectory(base, row.name, dir)) {
      OldSetError(code, message, OLD_ERR_FILENAME, row.name);
      return 0;
    }
    double bytes = GetFreeDiskSpace(dir);
    if (bytes < 0) continue;  // free space unknown: this row is not judged
    auto freeKb = static_cast<int64_t>(bytes / 1024);
    // Missing rows carry the joined directory, not the relative name. A row needing 500 KB with
    // 300 KB free is added with 200.
    if (freeKb < row.kbytes && AddRow(missing, dir, row.kbytes - freeKb, 0) < 0) {
      OldSetError(code, message, OLD_ERR_NOMEM, nullptr);
      return 0;
    }
  }
  if (missing->count > 0) {
    char *report = OldSpaceReport(missing, 1);
    if (report == nullptr) {
      OldSetError(code, message, OLD_ERR_NOMEM, nullptr);
      return 0;
    }
    OldSetError(code, message, OLD_ERR_NOSPACE, report);
    free(report);
    return 0;
  }
  return 1;
}

// A null archiveName selects the default archive. A null sum still reads the directory, so the
// result tells whether that worked; on failure *sum is left untouched.
extern "C" int OldArchiveTotalSize(const char *archiveName, uint64_t *sum, int *code,
                                   char **message) {
  OldSetError(code, message, OLD_OK, nullptr);
  OldArchiveContext *ctx = OldContextNew();
  if (ctx == nullptr) {
    OldSetError(code, message, OLD_ERR_NOMEM, nullptr);
    return 0;
  }
  ctx->archiveName = strdup(archiveName ? archiveName : OLD_DEFAULT_ARCHIVE);
  if (ctx->archiveName == nullptr) {
    OldContextFree(ctx);
    OldSetError(code, message, OLD_ERR_NOMEM, nullptr);
    return 0;
  }
  int ok = OldReadDirectory(ctx, nullptr, code, message);
  if (ok && sum != nullptr) {
    uint64_t total = 0;
    for (const OldEntry *e = ctx->entryList; e; e = e->next) total += e->origSize;
    *sum = total;
  }
  OldContextFree(ctx);
  return ok;
}
