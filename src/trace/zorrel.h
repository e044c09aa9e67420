/* Release information of the kernel runtime: release and build data, patch
 * level, supported environment, the patches that apply to a program, and the
 * version output that programs print on "-V" / "-version" or without
 * arguments. */
#ifndef ZORREL_H
#define ZORREL_H

#include "zortypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Release constants. */
#define ZORREL_KERNEL_RELEASE   "721"
#define ZORREL_MAKE_VARIANT     "721_REL"
#define ZORREL_COMPILE_SYSTEM   "Linux GNU SLES-9 x86_64 cc4.1.2 "
#define ZORREL_COMPILE_PLATFORM "linuxx86_64"
#define ZORREL_COMPILE_TIME     "Feb 26 2018 21:07:32"
#define ZORREL_SOURCE_LEVEL     0
#define ZORREL_SOURCE_PATCH     1014
#define ZORREL_RELEASE_NUMBER   7210

/* Executable-name table: rows 0 .. ZORREL_EXE_COUNT-1, then a closing row. */
#define ZORREL_EXE_COUNT        56
#define ZORREL_EXE_ZORMUV       16   /* the archive tool */
#define ZORREL_EXE_ANY          6    /* a patch row for every executable */
#define ZORREL_EXE_UNKNOWN      55

/* Patch table: zorrelPatchRowCount rows, then an all-zero row. */
#define ZORREL_MAX_PATCH_LINES  4999
#define ZORREL_PATCH_LINE_SIZE  100
#define ZORREL_DBFILTER_SIZE    33
/* Interface version used when ZOR_IKVERS is not set. */
#define ZORREL_DEFAULT_IKVERS   20020600

typedef struct ZORREL_EXE {
  const char* name;        /* executable name */
  const char* version_cmd; /* command that prints its version ("" if none) */
} ZORREL_EXE;

typedef struct ZORREL_ALIAS {
  const char* short_name;
  const char* display_name;
} ZORREL_ALIAS;

/* One 40-byte patch row. */
typedef struct ZORREL_PATCH {
  int level;            /* update level */
  int patch_no;         /* patch number */
  int exe;              /* executable index, ZORREL_EXE_ANY for all */
  int reserved1;
  const char* dbfilter; /* "ALL" or a database type */
  int note;             /* note number */
  int reserved2;
  const char* text;     /* one-line description */
} ZORREL_PATCH;

/* Environment record (408 bytes). Only dbms_type is ever filled. */
typedef struct ZORREL_ENV {
  char dbms_type[32];       /* value of dbms_type, blank-padded, no terminator */
  char db_release[8];       /* database release of the connected database */
  char client_lib[64];      /* database client library */
  char dblib_version[64];   /* database library version */
  char db_servers[160];     /* database servers */
  ZORREL_PATCH* extra_patches; /* extra patch rows, ended by patch_no 0 */
  char reserved[72];
} ZORREL_ENV;

/* Built-in tables (exported for inspection). */
extern const ZORREL_EXE zorrelExeTable[ZORREL_EXE_COUNT + 1];
extern const ZORREL_ALIAS zorrelAliasTable[];  /* ended by an empty name */
extern const ZORREL_PATCH zorrelPatchTable[];  /* ended by an all-zero row */
extern const int zorrelPatchRowCount;
extern const char* const zorrelDbReleases[];   /* null-ended */
extern const char* const zorrelOsReleases[];   /* null-ended */
/* Row position found by the last zorrelShortExeName / zorrelLongExeName. */
extern int zorrelAliasPos;

/* Version request on the command line: prints and exits with 0, else returns. */
void zorrelCheckArgs(int argc, char** argv, int exe);
void zorrelCheckArgsDefault(int argc, char** argv);
/* Prints the release block and exits with 0; never returns. */
void zorrelPrintExit(int full, int exe) __attribute__((noreturn));
/* Print the release block on standard output. */
void zorrelPrintInfo(int full, int exe);
void zorrelShowInfo(int full, int exe);

int zorrelVersionRequested(int argc, char** argv);
int zorrelVersionMode(int argc, char** argv, int exe);

/* Name of a table row; "executable" outside the table or for a free row. */
const char* zorrelExeName(int exe);
const char* zorrelExeVersionCmd(int exe);
const char* zorrelShortExeName(const char* display_name);
const char* zorrelLongExeName(const char* short_name);

/* Release data; every out-parameter may be null. */
int zorrelGetInfoEx(int exe, const char** release, const char** make_variant,
                    const char** client_lib, const char** compile_system,
                    const char** compile_time, int* patch_no,
                    const char* const** db_list, const char** db_servers,
                    const char* const** os_list, char*** patch_lines,
                    int* patch_count, const char** dblib_version);
int zorrelGetInfo(const char** release, const char** make_variant,
                  const char** client_lib, const char** compile_system,
                  const char** compile_time, int* patch_no,
                  const char* const** db_list, const char** db_servers,
                  const char* const** os_list, char*** patch_lines,
                  int* patch_count, const char** dblib_version);

int zorrelPatchRowMatches(int exe, int row);
/* Null-ended array of patch lines in a static area (rewritten by each call). */
char** zorrelPatchLinesEx(int exe, int* count);
char** zorrelPatchLines(int* count);
void zorrelPatchLevel(int exe, int* level, int* patch_no);
void zorrelGetPatchInfo(int exe, int* release, int* level, int* patch_no, int* ikvers);
/* Writes one patch line; buf holds at least ZORREL_PATCH_LINE_SIZE bytes. */
int zorrelFormatPatchLine(const ZORREL_PATCH* row, char* buf);

/* kind 1: database list, kind 3: operating-system list. */
int zorrelCheckSupported(int kind, const char* text, int len);
int zorrelReleaseNumber(const char* code);
int zorrelCheckDbRelease(const char* kernel_release);
int zorrelDbReleaseNumber(void);
ZORREL_ENV* zorrelEnvRecord(void);
int zorrelDbmsType(void* unused, char* buf32);

int zorrelRecordPatchHistory(int exe);
int zorrelDbExec(const char* stmt);
int zorrelDbFetch(void* row);
int zorrelDummy(void);

#ifdef __cplusplus
}
#endif

#endif
