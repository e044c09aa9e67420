/* The hook table of the code-page library: every service the library needs
 * from its host (memory, syslog, trace, time, sleep, locale, abort, profile
 * parameters, host code page and language, locks, table-image memory) goes
 * through one of these 33 cells. Each cell starts with a default that makes
 * the library work stand-alone in a plain process. */
#ifndef RSCPHOOK_H
#define RSCPHOOK_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Declares the contract between the library and its host: one function type per service, a table
   with one cell per service, and a setter for replacing a cell. Library code calls through
   rscphHookTable, so a replaced function takes effect at the next call. A replacement must keep
   the argument rules of its type, above all those for fixed-length text without a terminating
   zero, because callers pass and expect such buffers. Texts travel as pointer and length in most
   types, as in this struct, whose len counts the bytes at text. */
typedef struct {
  int32_t len;
  const char* text;
} RscphSyslogPart;

/* Receives text with an explicit length; callers such as the default syslog functions pass buffers
   that have no terminating zero. */
typedef void (*RscphWriter)(const char* text, int len);
/* Formats or forwards a text to the writer that comes with the call, so the printer needs no
   output state of its own. */
typedef void (*RscphPrinter)(const char* text, int len, RscphWriter writer);

/* The fill argument is the byte value to preset the block with; the default treats 222 as a
   request to leave the block as it is. */
typedef void* (*RscphAlloc)(int kind, int zero, const char* tag, size_t size, int fill, int minus1);
/* The marker is a check value: the default frees only when it is 254 and otherwise returns -1 with
   the block untouched. */
typedef int (*RscphFree)(int kind, void* mem, int marker, int minus1);
/* Both texts have fixed widths: the default uses up to 3 characters of msgId and exactly 64 bytes
   of record64. Either may be NULL there. */
typedef void (*RscphSyslog)(char kind, const char* msgId, const char* record64);
typedef void (*RscphSyslogRaw)(const char* text, int len);
typedef void (*RscphSyslogParts)(int count, const RscphSyslogPart* parts);
/* An implementation must write 16 characters and needs no terminating zero; defWaitBeforeClearing
   places its own text right behind them. */
typedef void (*RscphTimeStamp)(char* out16);
/* The result follows the sleep function of the system: the seconds left when the wait ended early. */
typedef unsigned (*RscphSleep)(unsigned seconds);
typedef int (*RscphDevTraceActive)(void);
typedef void (*RscphDevTraceRaise)(void);
typedef void (*RscphTraceText)(int level, const char* ident, int line, const char* text, int len);
/* The ctx buffer belongs to the caller and must live until the matching leave call, which gets the
   same buffer. The callers in this library pass 64 bytes with the first one set to zero. */
typedef void (*RscphTraceEnter)(const char* name, int minus1, const char* arg, int len, char* ctx);
/* Gets the return code of the traced call; text may be NULL with length 0. */
typedef void (*RscphTraceLeave)(int rc, const char* text, int len, char* ctx);
typedef void (*RscphReorgTraceEnter)(const char* label, char* ctx, long v1, long v2);
typedef void (*RscphReorgTraceLeave)(char* ctx);
typedef const char* (*RscphSetLocale)(int category, const char* name);
typedef void (*RscphAbort)(int kind, const char* msgClass, int msgNo, int zero, int two, const char* p1,
                           int len1, const char* p2, int len2);
/* The default answers NULL for each name, so callers must be ready for a parameter without a
   value. */
typedef const char* (*RscphGetParameter)(const char* name);
/* Results come back through the pointers; the default skips those that are NULL and zeroes the
   others. */
typedef void (*RscphGetParameterAttributes)(const char* name, long long* v1, long long* v2, long long* v3,
                                            long long* v4, long long* v5, char* c6, long long* v7,
                                            long long* v8, long long* v9, long long* v10, char* c11,
                                            long long* v12);
/* Writes four characters without a terminating zero. The same holds for the blended code page
   below, while the language is a single character. */
typedef int (*RscphHostCodePage)(char* out4);
typedef int (*RscphHostLanguage)(char* out1);
typedef int (*RscphBlendedCodePage)(char* out4);
/* One type for taking, releasing and initialising locks, so the compiler cannot tell the lock
   cells apart. */
typedef int (*RscphSema)(int site, int zero);
typedef int (*RscphSemaInfo)(const char* context, int zero, RscphPrinter printer, RscphWriter writer,
                             int level, int* state);
/* Returns 0 on success. The default returns the block through mem, names the kind of memory
   through kind and reports an error for a size that is not positive. */
typedef int (*RscphAllocateCCCC)(void** mem, char* unused, char* attached, const char** kind, long size,
                                 int site);
/* Counterpart of the allocation: a host that replaces one of the two must normally replace the
   other, since the default release calls free and can only take blocks from the malloc family. */
typedef int (*RscphReleaseCCCC)(void* mem, int lockId, char* released);
typedef unsigned (*RscphWaitBeforeClearing)(unsigned seconds);
typedef void (*RscphNotifyChange)(int flag);

/* The 33 cells in their fixed order. */
typedef struct {
  /* The default table is filled by position, so inserting or moving a field means changing that
     initialiser in the same step. */
  RscphAlloc Alloc;                                   /* 0 */
  RscphFree Free;                                     /* 1 */
  RscphSyslog Syslog;                                 /* 2 */
  RscphSyslogRaw SyslogRaw;                           /* 3 */
  RscphSyslogParts SyslogParts;                       /* 4 */
  RscphTimeStamp TimeStamp;                           /* 5 */
  /* The only cell that holds data instead of a function. Byte 1 is read by rscphTraceOn, so an
     array registered here needs at least two bytes and must stay valid while it is registered. */
  unsigned char* TraceFlags;                          /* 6 */
  RscphSleep Sleep;                                   /* 7 */
  RscphDevTraceActive DevTraceActive;                 /* 8 */
  RscphDevTraceRaise DevTraceRaise;                   /* 9 */
  RscphTraceText TraceText;                           /* 10 */
  RscphTraceEnter TraceEnter;                         /* 11 */
  RscphTraceLeave TraceLeave;                         /* 12 */
  RscphReorgTraceEnter ReorgTraceEnter;               /* 13 */
  RscphReorgTraceLeave ReorgTraceLeave;               /* 14 */
  RscphSetLocale SetLocale;                           /* 15 */
  RscphAbort Abort;                                   /* 16 */
  RscphGetParameter GetParameter;                     /* 17 */
  RscphGetParameterAttributes GetParameterAttributes; /* 18 */
  RscphHostCodePage HostCodePage;                     /* 19 */
  RscphHostLanguage HostLanguage;                     /* 20 */
  RscphBlendedCodePage BlendedCodePage;               /* 21 */
  RscphSema SemaInitStep1;                            /* 22 */
  RscphSema SemaInitStep2;                            /* 23 */
  RscphSema GetSema;                                  /* 24 */
  RscphSema ReleaseSema;                              /* 25 */
  RscphSemaInfo SemaInfo;                             /* 26 */
  RscphSema GetWritePermission;                       /* 27 */
  RscphSema ReleaseWritePermission;                   /* 28 */
  RscphAllocateCCCC AllocateCCCC;                     /* 29 */
  RscphReleaseCCCC ReleaseCCCC;                       /* 30 */
  RscphWaitBeforeClearing WaitBeforeClearing;         /* 31 */
  RscphNotifyChange NotifyChange;                     /* 32 */
} RscphHookTable;

/* Writable by everyone who includes this header. The setters are the way that keeps cells from
   becoming NULL. */
extern RscphHookTable rscphHookTable;

/* 1 when API trace is on (byte 1 of the trace-flag array). */
int rscphTraceOn(void);

/* Counts a call of the library that failed for lack of memory (see
 * rscpNoMemoryCount). */
void rscphNoteNoMemory(void);

/* Defaults of cells 29 and 30. */
int rscph_AllocateCCCC(void** mem, char* unused, char* attached, const char** kind, long size, int site);
int rscph_ReleaseCCCC(void* mem, int lockId, char* released);

/* Setters: store the function (NULL: the default) and return what is stored. */
RscphAlloc rscph_SetAlloc(RscphAlloc f);
/* A host that registers its own allocation should register the matching release as well, otherwise
   blocks reach a function that did not create them. */
RscphFree rscph_SetFree(RscphFree f);
RscphSyslog rscph_SetSyslog(RscphSyslog f);
RscphSyslogRaw rscph_SetSyslogRaw(RscphSyslogRaw f);
RscphSyslogParts rscph_SetSyslogParts(RscphSyslogParts f);
RscphTimeStamp rscph_SetTimeStamp(RscphTimeStamp f);
/* Stores the pointer and does not copy the array, so later changes of the flags take effect at
   once. */
unsigned char* rscph_SetTraceFlags(unsigned char* flags);
RscphSleep rscph_SetSleep(RscphSleep f);
RscphDevTraceActive rscph_SetDevTraceActive(RscphDevTraceActive f);
RscphDevTraceRaise rscph_SetDevTraceRaise(RscphDevTraceRaise f);
RscphTraceText rscph_SetTraceText(RscphTraceText f);
RscphTraceEnter rscph_SetTraceEnter(RscphTraceEnter f);
RscphReorgTraceEnter rscph_SetReorgTraceEnter(RscphReorgTraceEnter f);
RscphReorgTraceLeave rscph_SetReorgTraceLeave(RscphReorgTraceLeave f);
RscphSetLocale rscph_SetSetLocale(RscphSetLocale f);
RscphAbort rscph_SetAbort(RscphAbort f);
RscphGetParameter rscph_SetGetParameter(RscphGetParameter f);
RscphGetParameterAttributes rscph_SetGetParameterAttributes(RscphGetParameterAttributes f);
RscphHostCodePage rscph_SetHostCodePage(RscphHostCodePage f);
RscphHostLanguage rscph_SetHostLanguage(RscphHostLanguage f);
RscphBlendedCodePage rscph_SetBlendedCodePage(RscphBlendedCodePage f);
RscphSema rscph_SetSemaInitStep1(RscphSema f);
RscphSema rscph_SetSemaInitStep2(RscphSema f);
RscphSema rscph_SetGetSema(RscphSema f);
RscphSema rscph_SetReleaseSema(RscphSema f);
RscphSemaInfo rscph_SetSemaInfo(RscphSemaInfo f);
RscphSema rscph_SetGetWritePermission(RscphSema f);
RscphSema rscph_SetReleaseWritePermission(RscphSema f);
RscphAllocateCCCC rscph_SetAllocateCCCC(RscphAllocateCCCC f);
RscphReleaseCCCC rscph_SetReleaseCCCC(RscphReleaseCCCC f);
RscphWaitBeforeClearing rscph_SetWaitBeforeClearing(RscphWaitBeforeClearing f);
RscphNotifyChange rscph_SetNotifyChange(RscphNotifyChange f);

/* Getters used by the locale modules and the no-database substitutes. */
RscphSyslog rscph_GetSyslog(void);
RscphSyslogRaw rscph_GetSyslogRaw(void);
RscphTimeStamp rscph_GetTimeStamp(void);
RscphTraceText rscph_GetTraceText(void);
RscphTraceEnter rscph_GetTraceEnter(void);
RscphTraceLeave rscph_GetTraceLeave(void);
RscphSetLocale rscph_GetSetLocale(void);

/* "41034102410341101100". */
const char* rscph_CodePageList(void);

#ifdef __cplusplus
}
#endif

#endif
