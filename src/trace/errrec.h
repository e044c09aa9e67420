/* The process's error record and its texts.
 *
 * One record per process: at most ERR_MAX_INFO_LEN bytes holding ERR_NO_FIELDS
 * zero-terminated text items framed by the eyecatcher "*ERR*":
 *
 *   0 "*ERR*"          7 module         14 counter
 *   1 format "1"       8 line           15 location text
 *   2 error text       9 detail         16 description message number
 *   3 return code     10 time           17 description argument values
 *   4 component       11 system call    18 detail message number
 *   5 release "721"   12 errno          19 detail argument values
 *   6 version         13 errno text     20 "*ERR*"
 *
 * Set by every failing library function with ErrSet/ErrSetSys, read back
 * field by field, as a block of labelled lines or as one text, and carried
 * to peers in a 7-bit network form (EBCDIC input is accepted as well).
 *
 * Results: 0 success, or one of the ERR_E... codes below.
 * Not thread-safe: the record is plain process-wide state.
 */
#ifndef ERRREC_H
#define ERRREC_H

#include <stddef.h>
#include "dptrc.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ERR_MAX_INFO_LEN 500   /* bytes of a record, terminators included */
#define ERR_TEXT_LEN 683       /* bytes of the text form buffer */
#define ERR_NO_FIELDS 21
#define ERR_EYECATCHER "*ERR*"
#define ERR_RELEASE "721"
#define ERR_MSGNO_MAX_LEN 10

/* Field numbers (items of the record). */
#define ERR_FLD_EYE1 0
#define ERR_FLD_FORMAT 1
#define ERR_FLD_ERRTEXT 2
#define ERR_FLD_RC 3
#define ERR_FLD_COMPONENT 4
#define ERR_FLD_RELEASE 5
#define ERR_FLD_VERSION 6
#define ERR_FLD_MODULE 7
#define ERR_FLD_LINE 8
#define ERR_FLD_DETAIL 9
#define ERR_FLD_TIME 10
#define ERR_FLD_SYSCALL 11
#define ERR_FLD_ERRNO 12
#define ERR_FLD_ERRNOTEXT 13
#define ERR_FLD_COUNTER 14
#define ERR_FLD_LOCATION 15
#define ERR_FLD_DESCR_MSGNO 16
#define ERR_FLD_DESCR_VARGS 17
#define ERR_FLD_DETAIL_MSGNO 18
#define ERR_FLD_DETAIL_VARGS 19
#define ERR_FLD_EYE2 20

/* Results of the error layer. */
#define ERR_OK 0
#define ERR_ETOO_LARGE (-1)    /* too large, or caller's area too small */
#define ERR_ENO_INFO (-2)      /* no error information set */
#define ERR_ENOT_REPL (-3)     /* field not replaceable */
#define ERR_EPARAM (-4)        /* bad parameter or bad stored length */
#define ERR_ENOMEM (-5)        /* out of memory */
#define ERR_EEYECATCHER (-6)   /* eyecatcher destroyed (on receipt: also incomplete) */
#define ERR_EINCOMPLETE (-7)   /* record incomplete */
#define ERR_ECONVERT (-8)      /* conversion did not fit */

/* ---- setting ---- */

/* description and detail are formats; the arguments serve the description's
 * conversions first, then the detail's. */
int ErrSet(const char* component, unsigned int version, const char* module, int line,
           const char* description, int rc, const char* detail, ...);
/* As ErrSet for a failed system call; logFlag non-zero also writes a ***LOG
 * line and a system-log entry. */
int ErrSetSys(const char* component, unsigned int version, const char* module, int line,
              char logFlag, const char* description, int rc, const char* detail,
              const char* sysCall, int sysErrno, ...);
/* Builds and stores a record from finished texts. */
int ErrISetSys(const char* component, unsigned int version, const char* module, int line,
               char logFlag, const char* errText, int rc, const char* detail,
               const char* sysCall, int sysErrno, const char* descrMsgNo,
               const char* descrVargs, const char* detailMsgNo, const char* detailVargs);
/* Location text stored as item 15 of every record set afterwards (NULL format
 * forgets it). */
int ErrSetLocation(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
/* Length of the message numbers "(nnn)" at the start of descriptions, 0-10. */
int ErrSetMsgNoLen(int n);
/* Replaces one item: 2, 9 (format, ...); 3, 12, 14 (int); 15, 16, 18
 * (format, ...); 4-8, 11, 13, 17, 19 (text). */
int ErrReplace(int field, ...);
int ErrClear(void);

/* ---- errno texts ---- */

char* ErrIStrError(int sysErrno, char* buffer, unsigned int size);
const char* ErrStrErrorPtr(int sysErrno);

/* ---- reading ---- */

/* Item field (0-20); "" when no record is set, it is incomplete or the
 * field number is out of range. */
const char* ErrGetFld(int field);
/* Record buffer and record length; allocates the buffers on first use. */
int ErrIGetBuffers(char** buffer, unsigned int* length);
/* Sets the record length after the caller filled the record buffer. */
int ErrSetLength(unsigned int length);
int ErrCpFrom(void* area, unsigned int size);
int ErrGetVersion(void);
void ErrGetRelease(char* buffer, int size);
int ErrIsSet(void);
const char* ErrGetExtraText(void);

/* ---- copying in and out ---- */

/* A record in its internal form, framed by "*ERR*" at both ends. */
int ErrCpTo(const char* text, unsigned int size);
/* A record in the network form (7-bit, or EBCDIC code page 500). */
int ErrCpNetToInt(const unsigned char* buffer, unsigned int size);
/* The current record in the network form; *length receives the bytes written. */
int ErrCpIntToNet(unsigned char* area, unsigned int* length, int areaSize);

/* ---- splitting and texts ---- */

/* Message-text lookup: (message number, language, buffer, size) -> non-zero
 * when a text was found. */
typedef int (*ErrGetTxtFunc)(const char* msgNo, char lang, char* buffer, int size);
extern ErrGetTxtFunc ErrGetTxtPtr;
int ErrSetGetTxtPtr(ErrGetTxtFunc func);

/* Every output is optional (NULL = not wanted). lang ' ' looks up no
 * message texts. */
int ErrIGet(char lang, const char** component, const char** version, const char** module,
            const char** line, const char** errText, const char** rc, const char** detail,
            const char** sysCall, const char** sysErrno, const char** location,
            const char** time, const char** release, const char** errnoText,
            const char** counter, const char** descrMsgNo, const char** descrVargs,
            const char** detailMsgNo, const char** detailVargs);
int ErrGetLang(char lang, const char** component, const char** version, const char** module,
               const char** line, const char** errText, const char** rc, const char** detail,
               const char** sysCall, const char** sysErrno, const char** location,
               const char** time, const char** release, const char** errnoText,
               const char** counter);
int ErrGet(const char** component, const char** version, const char** module,
           const char** line, const char** errText, const char** rc, const char** detail,
           const char** sysCall, const char** sysErrno, const char** location,
           const char** time, const char** release, const char** errnoText,
           const char** counter);
int ErrGetAll(const char** component, const char** version, const char** module,
              const char** line, const char** errText, const char** rc, const char** detail,
              const char** sysCall, const char** sysErrno, const char** location,
              const char** time, const char** release, const char** errnoText,
              const char** counter, const char** descrMsgNo, const char** descrVargs,
              const char** detailMsgNo, const char** detailVargs);
const char* ErrGetFldText(int field, char lang);

/* The record as a block of labelled lines on a trace handle. */
int ErrTrace(CTrcHandle hdl);
/* The record as one text of labelled lines; "" when none is set. */
const char* ErrAsTextLang(char lang);
const char* ErrAsText(void);

/* Default message-text lookup in the message file (ErrSetMsgFile, else the
 * environment variable ERR_MSG_FILE, else "errmsg"): 1 found, 0 not. */
int ErrGetTxt(const char* msgNo, char lang, char* buffer, int size);
int ErrSetMsgFile(const char* path);
/* Fills the "&" placeholders of text from values (joined by ";;;;") into
 * out, at most outSize - 1 characters and a terminator; always 0. */
int ErrMergeTxt(char* out, size_t outSize, const char* text, const char* values);
/* One labelled field as lines into out (bounded by size); returns the number
 * of characters written. */
int ErrFmtField(const char* prefix, const char* label, const char* text, char* out,
                size_t size);

#ifdef __cplusplus
}
#endif

#endif
