// Internal pieces shared by the files of the old-format reader.
#ifndef IAXXOMUVLINT_H
#define IAXXOMUVLINT_H

#include "iaxxomuvl.h"
#include "exttarget.h"  // NormalizePath: path validation shared with the current format

#include <string>

// Line buffer of the directory and include-file readers; buffer of joined paths.
constexpr size_t OLD_LINE_BUFSIZE = 4096;
constexpr size_t OLD_PATH_BUFSIZE = 4096;
// Buffer of the working directory.
constexpr size_t OLD_CWD_BUFSIZE = 16384;
// Source name handed to the compression library's trace.
constexpr const char OLD_SOURCE_NAME[] = "iaxxomuvl";

// OldSetError for a later failure of the same call: a message an earlier
// failure stored is released first.
void OldReplaceError(int *code, char **message, int errorCode, const char *argument);
// Answer of a C entry point that ran out of memory: code 5, its message
// (an earlier one released), result 0. Never throws.
int OldOutOfMemory(int *code, char **message) noexcept;
// Releases a whole entry list and empties it.
void OldFreeEntryList(OldEntry **list);
// Error of a failed OldEntryNew: code 3 with the name when the joined path
// did not fit, else code 5.
void OldEntryFailure(int *code, char **message, const char *name);
// Base directory of archive entries and include-file names.
const char *OldBaseDir(const OldArchiveContext *ctx);
// Stores the working directory (or ".") in the context; 0 when memory runs out.
int OldStoreWorkDir(OldArchiveContext *ctx);

// Listing line of one entry (list command, verbose).
void OldPrintListLine(const OldEntry *entry, const char *storedName);

// Free-space check while the directory is read.
struct OldSpaceCheck {
  OldSpaceTable needed{};
  OldSpaceTable ownMissing{};
  OldSpaceTable *missing = nullptr;
  bool active = false;
};
int OldSpaceCheckStart(OldSpaceCheck *check, OldSpaceTable *missing, int *code, char **message);
int OldSpaceAccount(const OldArchiveContext *ctx, OldSpaceCheck *check, OldEntry *entry,
                    int *code, char **message);
int OldSpaceCheckFinish(const OldArchiveContext *ctx, OldSpaceCheck *check, int *code,
                        char **message);
void OldSpaceCheckEnd(OldSpaceCheck *check);

// The tool's own option words that the old format takes as whole words.
enum OldToolWord { OLD_WORD_NONE, OLD_WORD_FLAG, OLD_WORD_VALUE, OLD_WORD_NOPVALID };
OldToolWord OldClassifyToolWord(const char *word);


#endif
