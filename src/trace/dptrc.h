/* Developer trace: trace levels, trace lines, trace files, components,
 * location stamps, hex and protocol dumps, call-stack dump.
 *
 * Calling convention at a trace site writing a line of level n (1 to 3):
 *
 *   if (ct_level >= n) {
 *       DpTrcLockAcquire();
 *       DpTrcSaveLoc(__FILE__, __LINE__);      // before error/warning/LOG lines
 *       EntLev = n;
 *       DpTrcWrite(tf, "text %d\n", value);
 *       EntLev = 2;
 *       DpTrcLockRelease();
 *   }
 *
 * A trace handle (CTrcHandle) is NULL (standard error), a component handle
 * returned by CTrcNewComp/CTrcOpenComp, or a plain stdio stream (FILE*).
 */
#ifndef DPTRC_H
#define DPTRC_H

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include "zortypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DPTRC_PRINTF(f, a) __attribute__((format(printf, f, a)))

/* ------------------------------------------------------------------ */
/* Handles, components and their administration                        */
/* ------------------------------------------------------------------ */

typedef void* CTrcHandle;

/* Hook of a component: called with the component's effective level
 * whenever that level may have changed. */
typedef void (*CTrcHookFunc)(int level);

/* Thread administration block of a component (or the global one). */
typedef struct CTrcThrAdm {
    FILE* stream;          /* stream of the component; NULL = default trace file */
    int level;             /* per-thread level (used while the per-thread check is on) */
    long lastSec;          /* time-stamp memory, whole seconds; -1 = process-wide */
    long lastSecFine;      /* time-stamp memory, finer resolution: seconds ... */
    long lastUsecFine;     /* ... and microseconds; -1 = process-wide */
    long lastSizeCheck;    /* time of the last maximum-size check; -1 = process-wide */
} CTrcThrAdm;

/* One entry of the component table. */
typedef struct CTrcComp {
    char letter;           /* upper case; 0 for an entry made by CTrcOpenComp */
    int level;             /* 0 off, 1 normal, 2/3 more detail */
    int indent;            /* steps of 2 blanks */
    CTrcHookFunc hook;
    CTrcThrAdm* thr;       /* own block (heap) or the global one; NULL = global */
} CTrcComp;

#define CTRC_MAX_COMPS 2000   /* entry 0 unused: at most 1999 in use */
#define CTRC_COMPTEXT_LEN 2010

/* Parameter codes of CTrcSetParam / CTrcGetParam. */
#define CTP_LEVEL    0x10000000
#define CTP_FILEPTR  0x10000001
#define CTP_HOOKFUNC 0x10000002

/* Text form of the format argument of the writer cores. */
typedef enum DpTrcEncoding {
    DPTRC_ENC_A7 = 1,      /* 7-bit text */
    DPTRC_ENC_U = 2        /* ZOR_UC text */
} DpTrcEncoding;

/* Flag bits of the writer cores. */
typedef enum DpTrcFlags {
    DPTRC_F_STAMP = 1,     /* time-stamp line first (when due) */
    DPTRC_F_CTX = 2,       /* context prefix */
    DPTRC_F_WARN = 4       /* warning instead of error (error core only) */
} DpTrcFlags;

/* Result of DpTrcParseMaxSize. */
typedef struct DpTrcMaxSize {
    int on;
    long size;
    int global;
} DpTrcMaxSize;

/* ------------------------------------------------------------------ */
/* Hook types                                                         */
/* ------------------------------------------------------------------ */

/* Lock hooks: acquire is called with "DpTrcLock", release with NULL. */
typedef void (*DpTrcLockFunc)(const char* lockName);
/* Output hook: every write goes here instead of a stream. */
typedef void (*DpTrcOutputFunc)(const char* buf, size_t len, void* info);
/* Context-information hook of error and warning lines: fills buf with at
 * most *len bytes and sets *len to the length; non-zero = failure. */
typedef int (*DpTrcContextInfoFunc)(int option, char* buf, size_t* len);
/* Callbacks of the maximum-size check and of the output patterns. */
typedef void (*DpTrcMaxSizeFunc)(CTrcHandle hdl, long size);
typedef void (*DpTrcPatternFunc)(CTrcHandle hdl, const char* pattern);
/* System-log hooks. */
typedef int (*DpTrcSysLogGenFunc)(void* a1, void* a2, void* a3, void* a4, void* a5, void* a6);
typedef void (*DpTrcSysLogWriteFunc)(int kind, const char* id, const char* entry);
typedef void (*DpTrcSysLogCopyFunc)(char* dst, const char* src, int width);

/* ------------------------------------------------------------------ */
/* Exported globals                                                   */
/* ------------------------------------------------------------------ */

extern int ct_level;                 /* global trace level, 0 = off */
extern int EntLev;                   /* level of the line being written, 2 otherwise */
extern int ct_log_level;             /* gate for system-log entries (initially 3) */
extern int ct_time_res;              /* time-stamp resolution (initially 1) */
extern CTrcHandle tf;                /* default trace handle */
extern char savloc[32];              /* location stamp: 12-char file column + line */
extern DpTrcOutputFunc output_func;
extern void* output_info;
extern FILE* output_stream;
extern DpTrcContextInfoFunc contextinfo_hook_func;
extern void* contextinfo_hook_ctx;
extern char dpTrcHidingActive;       /* hide session ids in hex dumps (initially 1) */

/* ------------------------------------------------------------------ */
/* Globals, hooks, location, patterns, size limit                     */
/* ------------------------------------------------------------------ */

void DpTrcLockAcquire(void);
void DpTrcLockRelease(void);
void DpTrcSetLockHooks(DpTrcLockFunc acquire, DpTrcLockFunc release);
int DpTrcLockDepth(void);

void DpTrcSetOutputFunc(DpTrcOutputFunc func, void* info);
DpTrcOutputFunc DpTrcGetOutputFunc(void);
int CTrcSetInfoOutputFunc(DpTrcContextInfoFunc hook, void* ctx, int option);
int CTrcIOutputPrintf(CTrcHandle hdl, const char* fmt, ...) DPTRC_PRINTF(2, 3);

void DpTrcSetGlobalLevel(int level);
int DpTrcGetGlobalLevel(void);
CTrcHandle DpTrcGetFile(void);
void DpTrcSetFile(CTrcHandle hdl);

void DpTrcSaveLoc(const char* file, unsigned int line);

int DpTrcSetMaxSize(long limit, DpTrcMaxSizeFunc callback);
void DpTrcResetMaxSize(void);
long DpTrcGetMaxSize(void);

#define DPTRC_MAX_PATTERNS 32
int DpTrcAddPattern(const char* text, DpTrcPatternFunc callback);
int DpTrcDelPattern(const char* text);
void DpTrcDelPatterns(void);
int DpTrcGetPatterns(const char** array, int capacity);
int DpTrcFindPattern(const char* line, const char* pattern);
int DpTrcWildMatch(const char* text, const char* pattern, int prefix, int fold);

void DpTrcSetSysLogHooks(DpTrcSysLogGenFunc general, DpTrcSysLogWriteFunc writer,
                         DpTrcSysLogCopyFunc copier);
int DpTrcSysLogCall(void* a1, void* a2, void* a3, void* a4, void* a5, void* a6);

/* Context prefix of lines with flag DPTRC_F_CTX: writes nothing in this
 * build and returns the number of bytes written (0). */
int DpTrcContextPrefix(char* buf, size_t size);

/* ------------------------------------------------------------------ */
/* Line writers                                                       */
/* ------------------------------------------------------------------ */

/* Cores: encoding is a DpTrcEncoding, flags a set of DpTrcFlags. */
int DpTrc(CTrcHandle hdl, int encoding, int flags, const char* fmt, va_list args) DPTRC_PRINTF(4, 0);
int DpTrcErrorV(CTrcHandle hdl, int encoding, int flags, const char* fmt, va_list args) DPTRC_PRINTF(4, 0);
int DpTrcSysErrorV(CTrcHandle hdl, int encoding, int flags, const char* fmt, va_list args) DPTRC_PRINTF(4, 0);
int DpTrcTimeStamp(CTrcHandle hdl, int flags);

/* Plain lines (U text). */
int DpTrcWrite(CTrcHandle hdl, const ZOR_UC* fmt, ...) DPTRC_PRINTF(2, 3);
int DpTrcWriteStamp(CTrcHandle hdl, const ZOR_UC* fmt, ...) DPTRC_PRINTF(2, 3);
int DpTrcWriteNoStamp(CTrcHandle hdl, const ZOR_UC* fmt, ...) DPTRC_PRINTF(2, 3);
int DpTrcWritePlain(CTrcHandle hdl, const ZOR_UC* fmt, ...) DPTRC_PRINTF(2, 3);
int DpTrcList(CTrcHandle hdl, const ZOR_UC* fmt, va_list args) DPTRC_PRINTF(2, 0);
int DpTrcListStamp(CTrcHandle hdl, const ZOR_UC* fmt, va_list args) DPTRC_PRINTF(2, 0);
int DpTrcListNoStamp(CTrcHandle hdl, const ZOR_UC* fmt, va_list args) DPTRC_PRINTF(2, 0);
int DpTrcListPlain(CTrcHandle hdl, const ZOR_UC* fmt, va_list args) DPTRC_PRINTF(2, 0);
/* Plain lines (7-bit text). */
int DpTrcWriteR(CTrcHandle hdl, const char* fmt, ...) DPTRC_PRINTF(2, 3);
int DpTrcWriteStampR(CTrcHandle hdl, const char* fmt, ...) DPTRC_PRINTF(2, 3);
int DpTrcWriteNoStampR(CTrcHandle hdl, const char* fmt, ...) DPTRC_PRINTF(2, 3);
int DpTrcWritePlainR(CTrcHandle hdl, const char* fmt, ...) DPTRC_PRINTF(2, 3);
int DpTrcListR(CTrcHandle hdl, const char* fmt, va_list args) DPTRC_PRINTF(2, 0);
int DpTrcListStampR(CTrcHandle hdl, const char* fmt, va_list args) DPTRC_PRINTF(2, 0);
int DpTrcListNoStampR(CTrcHandle hdl, const char* fmt, va_list args) DPTRC_PRINTF(2, 0);
int DpTrcListPlainR(CTrcHandle hdl, const char* fmt, va_list args) DPTRC_PRINTF(2, 0);

/* Error and warning lines: "*** ERROR => " / "*** WARNING => ", the text
 * (its final newline dropped) and " [file12       line]". */
int DpTrcError(CTrcHandle hdl, const ZOR_UC* fmt, ...) DPTRC_PRINTF(2, 3);
int DpTrcErrorNoCtx(CTrcHandle hdl, const ZOR_UC* fmt, ...) DPTRC_PRINTF(2, 3);
int DpTrcErrorList(CTrcHandle hdl, const ZOR_UC* fmt, va_list args) DPTRC_PRINTF(2, 0);
int DpTrcErrorR(CTrcHandle hdl, const char* fmt, ...) DPTRC_PRINTF(2, 3);
int DpTrcErrorNoCtxR(CTrcHandle hdl, const char* fmt, ...) DPTRC_PRINTF(2, 3);
int DpTrcWarning(CTrcHandle hdl, const ZOR_UC* fmt, ...) DPTRC_PRINTF(2, 3);
int DpTrcWarningNoCtx(CTrcHandle hdl, const ZOR_UC* fmt, ...) DPTRC_PRINTF(2, 3);
int DpTrcWarningV(CTrcHandle hdl, const ZOR_UC* fmt, va_list args) DPTRC_PRINTF(2, 0);
int DpTrcWarningNoCtxV(CTrcHandle hdl, const ZOR_UC* fmt, va_list args) DPTRC_PRINTF(2, 0);
int DpTrcWarningR(CTrcHandle hdl, const char* fmt, ...) DPTRC_PRINTF(2, 3);
int DpTrcWarningNoCtxR(CTrcHandle hdl, const char* fmt, ...) DPTRC_PRINTF(2, 3);

/* System-error lines: as error lines plus " (errno: text)". */
int DpTrcSysError(CTrcHandle hdl, const ZOR_UC* fmt, ...) DPTRC_PRINTF(2, 3);
int DpTrcSysErrorStamp(CTrcHandle hdl, const ZOR_UC* fmt, ...) DPTRC_PRINTF(2, 3);
int DpTrcSysErrorR(CTrcHandle hdl, const char* fmt, ...) DPTRC_PRINTF(2, 3);
int DpTrcSysErrorStampR(CTrcHandle hdl, const char* fmt, ...) DPTRC_PRINTF(2, 3);
int DpTrcErrnoText(CTrcHandle hdl);

/* Time-stamp lines. */
int DpTrcTimeStampLine(CTrcHandle hdl);
int DpTrcTimeStampCtx(CTrcHandle hdl);

/* ***LOG lines. */
int DpTrcLogMsg(CTrcHandle hdl, const char* id, const ZOR_UC* fmt, ...) DPTRC_PRINTF(3, 4);
int DpTrcLogMsg3(const char* id, const char* text1, const char* text2, const ZOR_UC* fmt, ...) DPTRC_PRINTF(4, 5);
int DpTrcLogMsg1(const char* id, const ZOR_UC* fmt, ...) DPTRC_PRINTF(2, 3);
int DpTrcLogFiltered(const char* id);

/* System-log entries (only while the hooks are installed). */
int DpTrcSysLogMsg(CTrcHandle hdl, const char* id, const ZOR_UC* fmt, ...) DPTRC_PRINTF(3, 4);
int DpTrcSysLogText(const char* id, const ZOR_UC* fmt, ...) DPTRC_PRINTF(2, 3);
int DpTrcSysLogErr(const char* id, const char* param1, const char* param2, const ZOR_UC* fmt, ...) DPTRC_PRINTF(4, 5);

/* Formatting helpers: 0 with the length, -2 with size-1 when cut,
 * -1 with 0 when formatting failed. */
int DpTrcVsnprintfA7(char* buf, size_t size, const char* fmt, va_list args, size_t* outLen) DPTRC_PRINTF(3, 0);
int DpTrcVsnprintfU(ZOR_UC* buf, size_t size, const ZOR_UC* fmt, va_list args, size_t* outLen) DPTRC_PRINTF(3, 0);
int DpTrcFormatA7(CTrcHandle hdl, const char* fmt, ...) DPTRC_PRINTF(2, 3);
int DpTrcFormatU(CTrcHandle hdl, const ZOR_UC* fmt, ...) DPTRC_PRINTF(2, 3);
void DpTrcSqueezeBlanks(char* buf, size_t n);
/* The text of one entry of a library's own trace writer, formatted into
 * buf (size bytes; a buffer of 1 byte gets an empty text): a text cut at the buffer still ends with
 * the line end its format ends with, so that the next line does not run
 * on; the text of an error or warning entry (stamped set) loses its final
 * line end, as the entry's location part closes its last line. Returns the
 * length of the text (0 when formatting failed). */
size_t DpTrcFormatEntry(char* buf, size_t size, int stamped, const char* fmt, va_list args) DPTRC_PRINTF(4, 0);

/* ------------------------------------------------------------------ */
/* Trace files and handles                                            */
/* ------------------------------------------------------------------ */

int CTrcIInit(void);
FILE* CTrcOpen(const char* path, const char* mode, int level);
FILE* DpTrcOpen(const char* path, int flag, int level);
/* Opens a file beside the traces (a debug dump) as the trace files are
 * opened: never through a link in its last component, never waiting on a
 * FIFO, and only a new file or a regular file of this user; mode as for
 * fopen. NULL with errno set when refused. */
FILE* DpTrcOpenOwnFile(const char* path, const char* mode);
/* The same rule at the descriptor level, for any file whose name the
 * program chooses itself: flags are open(2) flags, O_RDONLY, O_WRONLY or
 * O_RDWR with any of O_CREAT, O_TRUNC and O_APPEND. A new file is made
 * exclusively with the permissions perm (less the umask); an existing one
 * is opened only when it is a regular file of this user, and what is there
 * is looked at first, so that a link, FIFO or device is never opened.
 * *created (created may be NULL) is 1 when this call made the file. Returns
 * a close-on-exec descriptor, or -1 with errno set: ELOOP for a symbolic
 * link, EISDIR for a directory, EACCES for anything else that is not a
 * regular file of this user. */
int DpTrcOpenOwnFd(const char* path, int flags, unsigned int perm, int* created);
CTrcHandle CTrcOpenComp(const char* path, int flag, int level);
FILE* CTrcSetDefaultFile(FILE* stream, int level);
int CTrcClose(CTrcHandle hdl);
int DpTrcTruncate(CTrcHandle hdl);
FILE* CTrcHdlToFile(CTrcHandle hdl);
/* Returns 0, or -1 for a handle into the unused part of the component table. */
int CTrcIResolveHdl(CTrcHandle hdl, FILE** stream, CTrcComp* entry, CTrcThrAdm** thr);
int DpTrcGetLevel(CTrcHandle hdl);
int DpTrcGetCompInfo(CTrcHandle hdl, FILE** stream, char* letter, int* level);
CTrcThrAdm* CTrcIGetThrAdm(int mode);

/* ------------------------------------------------------------------ */
/* Components and levels                                              */
/* ------------------------------------------------------------------ */

int CTrcNewComp(char letter, CTrcHandle* hdl, CTrcHookFunc hook);
int CTrcLastComp(char letter, CTrcHandle* hdl, CTrcHookFunc hook);
int CTrcINewComp(char letter, CTrcHandle* hdl, CTrcHookFunc hook, int last);
/* mode: 1 switch on, 2 lower, 3 set exactly; | 0x80 = level given. */
int CTrcSetComps(const char* text, int mode, int level, const char** outText, int* outLevel);
const char* DpTrcCompText(char* buf, size_t size);
int DpTrcLevelBanner(void);
void CTrcCallHooks(CTrcComp* entry);
int CTrcSetIndent(CTrcHandle hdl, int n);
int CTrcShiftIndent(CTrcHandle hdl, int delta);
int CTrcSetIndentAll(int n);
int CTrcShiftIndentAll(int delta);
int CTrcThrSetLevel(CTrcHandle hdl, int level);
int CTrcThrGetLevel(CTrcHandle hdl);
void CTrcThrLevelsOff(void);
int CTrcThrClose(CTrcHandle hdl);
int CTrcFindCompC(CTrcHookFunc* hook);
/* value / out point to an int (CTP_LEVEL), a FILE* (CTP_FILEPTR) or a
 * CTrcHookFunc (CTP_HOOKFUNC). */
int CTrcSetParam(CTrcHandle hdl, int code, void* value);
int CTrcGetParam(CTrcHandle hdl, int code, void* out);

/* ------------------------------------------------------------------ */
/* Header block and texts                                             */
/* ------------------------------------------------------------------ */

int DpTrcHeader(CTrcHandle hdl, int relno, int patchlevel, int patchno, int intno,
                const char* sysno, const char* sid, const char* profile);
int DpTrcHeaderSid(CTrcHandle hdl, int relno, int patchlevel, int patchno, int intno,
                   const char* sysno, const char* sid);
int DpTrcHeaderShort(CTrcHandle hdl, int relno, int patchlevel, int patchno, int intno);
int DpTrcParseMaxSize(const char* text, DpTrcMaxSize* out);
char* DpTrcEscapePercent(const char* src, char* dst, size_t size);
const char* DpTrcPtrText(const void* ptr);

/* ------------------------------------------------------------------ */
/* Hex and protocol dumps, character maps                             */
/* ------------------------------------------------------------------ */

/* map type: 0 PrEcho, 1 PrToAscii, 2 PrToEbcdic */
void DpTrcHexDump(CTrcHandle hdl, const char* title, const void* data, size_t len, int mapType);
void DpTrcHexDumpEx(CTrcHandle hdl, const char* title, const void* data, size_t len, int mapType,
                    int output, size_t firstMapped);
void DpTrcProtDump(CTrcHandle hdl, const char* title, unsigned char* buf, size_t len, int mapType,
                   int withHeader);
void DpTrcProtDumpHdr(CTrcHandle hdl, const char* title, unsigned char* buf, size_t len, int mapType);
void DpTrcProtDumpRaw(CTrcHandle hdl, const char* title, unsigned char* buf, size_t len, int mapType);
unsigned char PrEcho(unsigned char c);
unsigned char PrToAscii(unsigned char c);
unsigned char PrToEbcdic(unsigned char c);

/* ------------------------------------------------------------------ */
/* Call-stack dump                                                    */
/* ------------------------------------------------------------------ */

void DpTrcCStack(CTrcHandle hdl);
void DpTrcCStackI(CTrcHandle hdl, int value);
int ElfReadAt(FILE* stream, void* buf, long offset, size_t count);

#ifdef __cplusplus
}
#endif

#endif
