/*
 * iaxxomuvl.h - reader of the old archive format.
 *
 * An old archive is a text directory (one line per entry) followed by the
 * stored data of the entries, each file's data being one complete stream of
 * the compression library.  The library lists, tests and extracts such
 * archives; it never writes them.  It is a plain function library: every
 * operation that can fail returns 1 for success and 0 for failure and takes
 * two optional out-places, an error code and a message text allocated on the
 * heap (the caller releases it with free()).
 *
 * Hand-over from the archive tool (CExtractOld / CTypeOld):
 *
 *   int   code = 0;
 *   char *msg  = nullptr;
 *   unsigned long before = OldExtractedCount;
 *   int ok = OldArchiveRun(argc, argv, nullptr, nullptr, archiveName,
 *                          &code, &msg);
 *   ... OldExtractedCount - before files were extracted or tested ...
 *   if (!ok) {
 *     show msg when there is one (for OLD_ERR_NOSPACE it is the report
 *     of missing space);
 *     set a non-zero exit code (40, or 30 for OLD_ERR_NOSPACE) - for a
 *     failed list too
 *   }
 *   free(msg);
 *
 *   An archive that cannot be opened again and positioned (a pipe, a
 *   socket, a terminal) goes to OldArchiveRunStream instead, as a stream
 *   that gives it from its first byte (the bytes the header check took
 *   included).
 *
 *   Call OldArchiveRun once for EACH archive that failed the header check,
 *   with that archive's own name (the name the tool opened), never the
 *   pattern of -f again: OldArchiveMain re-expands the -f value against the
 *   file system and would process other archives (or none).  The words are
 *   the tool's own argument words (argc/argv as received, word 0 the program
 *   name); the library parses them with its own option parser, ignoring the
 *   -f value when a name is given.  A result of 0 is always a failure,
 *   whether or not a message came back (code 34 of a list: the free-space
 *   report, which a list does not show, is still a failure).
 *
 * The tool's own option words ("-xnopvalid", "-lower", "-backup", "-e", "-n",
 * "-h", "-j", and the value words "-H", "-key", "-L", "-pwd", "-y",
 * "-manifest", "-crl", "-F", "-tsaurl", "-proxy" with their value) are taken
 * as whole words: "-xnopvalid" turns the path validation of entry names off,
 * the others only give the warning that they have no effect.
 */
#ifndef IAXXOMUVL_H
#define IAXXOMUVL_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <time.h>

#ifdef __cplusplus
#include <string>
#endif

/* Archive name used when no -f value is given. */
#define OLD_DEFAULT_ARCHIVE "DEFAULT.MUV"

/* Error codes of OldSetError (message texts in iaxxomuvlerr.cpp). */
enum OldErrorCode {
  OLD_OK = 0,
  OLD_ERR_MKDIR = 1,            /* can't create directory */
  OLD_ERR_DIRNAME_LONG = 2,     /* directory name is too long: */
  OLD_ERR_FILENAME = 3,         /* can't create filename for */
  OLD_ERR_SYSTEM = 4,           /* the system error text itself */
  OLD_ERR_NOMEM = 5,            /* can't allocate memory */
  OLD_ERR_NULLPARAM = 6,        /* needed parameter is null */
  OLD_ERR_PERMISSION = 7,       /* can't use permission */
  OLD_ERR_XFILE = 8,            /* format error in exclude-file (X-option) */
  OLD_ERR_AFILE = 9,            /* format error in include-file (A-option) */
  OLD_ERR_TFILE = 10,           /* format error in include-file (T-option) */
  OLD_ERR_COMPRESS = 11,        /* can't compress */
  OLD_ERR_HEADER = 12,          /* format error in header */
  OLD_ERR_DECOMPRESS = 13,      /* can't decompress */
  OLD_ERR_CHECKSUM = 14,        /* checksum error */
  OLD_ERR_FILE_MODE = 15,       /* can't change permission of file */
  OLD_ERR_FILE_DATE = 16,       /* can't change date of file */
  OLD_ERR_DIR_MODE = 17,        /* can't change permission of directory */
  OLD_ERR_DIR_DATE = 18,        /* can't change date of directory */
  OLD_ERR_CWD = 19,             /* can't query current working directory */
  OLD_ERR_ONCE = 20,            /* use option only once */
  OLD_ERR_NOVALUE = 21,         /* option without filename specified */
  OLD_ERR_UNKNOWN = 22,         /* option unknown */
  OLD_ERR_NOCOMMAND = 23,       /* first specify the command */
  OLD_ERR_C_WITH_P = 24,        /* don't use C-option together with P-option */
  OLD_ERR_C_NOT_CREATE = 25,    /* use C-option only with create */
  OLD_ERR_T_NOT_CREATE = 26,    /* use T-option only with create */
  OLD_ERR_X_NOT_CREATE = 27,    /* use X-option only with create */
  OLD_ERR_P_NOT_OCTAL = 28,     /* p-options needs an octal value */
  OLD_ERR_OPEN_WRITE = 29,      /* can't open for writing: */
  OLD_ERR_NO_NAMES = 30,        /* no filename(s) specified */
  OLD_ERR_PROTECTED = 31,       /* can't read archive because it is protected */
  OLD_ERR_UNUSED32 = 32,
  OLD_ERR_R_NOT_EXTRACT = 33,   /* use R-option only with extract */
  OLD_ERR_NOSPACE = 34,         /* the missing-space report is the message */
  OLD_ERR_S_OPTION = 35,        /* use s-option only with extract or list content */
  OLD_ERR_TOO_LARGE = 36,       /* file is larger than 2 GB */
  OLD_ERR_CORRUPT = 37          /* archive seems to be corrupt ... */
};

/* One entry of an old archive, or one name of the include list. */
typedef struct OldEntry {
  struct OldEntry *next;
  char *name;          /* normalised with OldNormalizePath */
  char *resolvedPath;  /* base directory and name joined by OldJoinPath */
  char tag;            /* 'A' for a name from the include file, else 0 */
  uint32_t mode;       /* permission bits, 0x4000 for a directory */
  time_t mtime;
  uint64_t origSize;
  uint64_t storedSize;
  uint64_t checksum;   /* CRC-32, 0 = none */
  char *spacePath;     /* working copy of the free-space check */
  int32_t spaceRow;    /* row of the free-space table the entry counts in */
} OldEntry;

/* Record handed to the progress callback, once per file before extraction. */
typedef struct OldProgressInfo {
  const char *path;     /* resolved path of the entry */
  uint64_t origSize;
  uint64_t storedSize;
} OldProgressInfo;

typedef void (*OldProgressCallback)(void *userData, const OldProgressInfo *info);

/* Run context: one per run on one archive; owns every string and both lists. */
typedef struct OldArchiveContext {
  char command;          /* 'x', 'd', 't', 'c' or 0 */
  char *includeFile;     /* -A */
  char *createDir;       /* -C */
  char *archiveName;     /* -f, or the name the driver passes */
  char *permission;      /* -p */
  char absoluteNames;    /* 'P' */
  char *tFile;           /* -T */
  char verbose;          /* 'v' */
  char verify;           /* 'V', always set */
  char *excludeFile;     /* -X */
  char *protection;      /* -K; only its presence counts */
  char *targetDir;       /* -R */
  char ignoreCase;       /* 'g' */
  char spaceCheck;       /* 's' */
  char noPathValidation; /* 'n' after "-xnopvalid": entry names are used as stored */
  char *workDir;         /* working directory, or "." */
  OldEntry *includeList;
  int64_t dataStart;     /* file offset of the first stored byte */
  OldEntry *entryList;
  FILE *source;          /* the archive as a stream handed over, or NULL: read once from
                            its first byte on, never opened again or closed here */
  OldProgressCallback progress;
  void *userData;
} OldArchiveContext;

/* Row of a free-space table. */
typedef struct OldSpaceRow {
  char *name;           /* directory name, owned by the table */
  int64_t kbytes;
  uint64_t remainder;   /* bytes below 1024 */
} OldSpaceRow;

/* Growable free-space table (storage of the struct belongs to the caller). */
typedef struct OldSpaceTable {
  OldSpaceRow *rows;
  size_t count;
  size_t capacity;
} OldSpaceTable;

#ifdef __cplusplus
extern "C" {
#endif

/* Number of files extracted or tested without error; never reset. */
extern unsigned long OldExtractedCount;

/* ---- path handling ---- */
char *OldNormalizePath(char *path);
char *OldJoinPath(const char *base, const char *name, char *out, size_t size);
int OldSplitPath(const char *path, char **dirPart, char **filePart);
const char *OldRelativePath(const char *path);

/* ---- context, entries, errors ---- */
OldArchiveContext *OldContextNew(void);
void OldContextFree(OldArchiveContext *ctx);
/* New entry; NULL with errno ENOMEM (memory) or ENAMETOOLONG (the joined
 * path does not fit). */
OldEntry *OldEntryNew(const char *name, const char *baseDir);
void OldEntryFree(OldEntry *entry);
void OldAddInclude(OldArchiveContext *ctx, OldEntry *entry);
int OldIncludeMatch(const OldEntry *includeList, const char *path);
void OldSetError(int *code, char **message, int errorCode, const char *argument);

/* ---- reader ---- */
int OldReadIncludeFile(OldArchiveContext *ctx, const char *fileName, int *code, char **message);
int OldReadDirectory(OldArchiveContext *ctx, OldSpaceTable *missing, int *code, char **message);
int OldExtractEntries(OldArchiveContext *ctx, int *code, char **message);
void OldCrcUpdate(const unsigned char *buffer, size_t length, uint64_t *crc);
uint64_t OldFileCrc(FILE *file);

/* ---- listing and free space ---- */
const char *OldModeString(uint32_t mode);
int OldSpaceTableNew(OldSpaceTable *table);
void OldSpaceTableReset(OldSpaceTable *table);
int OldSpaceTableGrow(OldSpaceTable *table);
void OldSpaceTableClear(OldSpaceTable *table);
char *OldSpaceReport(const OldSpaceTable *table, int missing);
int OldArchiveTotalSize(const char *archiveName, uint64_t *sum, int *code, char **message);

/* ---- options and driver ---- */
int OldArchiveMain(int count, const char *const *words, OldProgressCallback callback,
                   void *userData, int *code, char **message);
int OldArchiveMainNoProgress(int count, const char *const *words, int *code, char **message);
int OldArchiveExtractSimple(const char *archiveName, int ignoreCase, int *code, char **message);
int OldArchiveRun(int count, const char *const *words, OldProgressCallback callback,
                  void *userData, const char *archiveName, int *code, char **message);
/* OldArchiveRun on an archive that is read from `source` (standing at the
 * archive's first byte) instead of being opened by its name, which then only
 * names it in messages: for an archive that can be read only once, such as a
 * pipe.  The stream is read from front to back and left open. */
int OldArchiveRunStream(int count, const char *const *words, OldProgressCallback callback,
                        void *userData, const char *archiveName, FILE *source, int *code,
                        char **message);
int OldArchiveExtractSpace(int count, const char *const *words, OldProgressCallback callback,
                           void *userData, const char *archiveName, OldSpaceTable *missing,
                           int *code, char **message);
int OldParseOptions(int count, const char *const *words, OldArchiveContext *ctx, int *code,
                    char **message);
int OldTakeOptionValue(char **place, const char *valueText, int *index, int count,
                       const char *const *words, int *code, char **message);
void OldWarnIgnoredOption(const char *word);
int OldPatternMatch(const char *text, const char *pattern);

#ifdef __cplusplus
}

/* Deletes every ',' of the text. */
void OldRemoveCommas(std::string &text);
#endif

#endif
