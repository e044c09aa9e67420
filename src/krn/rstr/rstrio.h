/* Kernel I/O wrappers and small helpers: file, descriptor and locale calls
 * that a full program traces (here the trace is off, so they forward), a
 * hex dump to a file, date stamps, module names of ident texts and
 * zero-filled fields. */
#ifndef RSTRIO_H
#define RSTRIO_H

#include <stddef.h>
#include <stdio.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RSTR_DATESTAMP_LEN 16
#define RSTR_HEXDUMP_OFFSETS 8   /* hex dump mode: lines begin with the offset */

/* I/O trace switches; the locale wrapper looks at the second. */
extern unsigned char* rstrswbptr;

int rstrPutText(const char* text, FILE* file);
size_t rstrWrite(const void* data, size_t size, size_t count, FILE* file);
size_t rstrWrite2(const void* data, size_t size, size_t count, FILE* file);
size_t rstrRead(void* data, size_t size, size_t count, FILE* file);
size_t rstrRead2(void* data, size_t size, size_t count, FILE* file);
int rstrPutChar(int c, FILE* file);
int rstrLineEnd(FILE* file, int flush);
ssize_t rstrFdRead(int fd, void* buf, size_t len);
ssize_t rstrFdRead2(int fd, void* buf, size_t len);
ssize_t rstrFdWrite(int fd, const void* buf, size_t len);
ssize_t rstrFdWrite2(int fd, const void* buf, size_t len);
unsigned int rstrSleep(unsigned long seconds);
char* rstrSetLocale(int category, const char* locale);
void rstrHexDump(FILE* file, const void* data, size_t length, const char* prefix, char* text, size_t start, int mode);
int rstrTraceOn(void);
void rstrTrace(const char* text, long value, ...);
void rstrTraceErr(int error, const char* text, long code, ...);
void rstrDateStamp(char* buf);
int rstrDateStampCheck(const char* buf);
const char* rstrModuleName(const char* ident);
/* Small settings files read from a folder that others may write to.
 * rstrOpenRegular opens one for reading only when it is a regular file (a
 * symbolic link is followed, but only to a regular file) of at most maxSize
 * bytes; a fifo, device, socket or directory is neither waited on nor read,
 * and a device found at the name is not even opened. NULL with errno: the
 * system's for a file that cannot be reached or opened (ENOENT when missing,
 * EACCES ...), EISDIR for a directory, EINVAL for another file that is not
 * regular, EFBIG for a larger one. */
FILE* rstrOpenRegular(const char* path, long maxSize);

/* rstrReadLine reads the next line into buf (size > 0): its first size - 1
 * characters without the line feed, terminated; a last line without line
 * feed counts. *length gets the characters stored. *budget is the number of
 * bytes still to be read from the file and shrinks by each byte read.
 * Returns RSTR_LINE_OK, RSTR_LINE_LONG (the line had more characters: those
 * past the stored ones are skipped up to its line feed), RSTR_LINE_END (no
 * more lines) or RSTR_LINE_ERROR with errno (the read's error, or EFBIG when
 * the file goes on past the budget); the line then counts as not read. */
#define RSTR_LINE_ERROR (-1)
#define RSTR_LINE_END 0
#define RSTR_LINE_OK 1
#define RSTR_LINE_LONG 2
int rstrReadLine(FILE* file, char* buf, size_t size, size_t* length, long* budget);

/* rstrNotReadText writes into out (size > 0) the one line that says why the
 * file name is not read: at open (line 0) "NAME: <why>; not read.", after
 * line N "NAME line N: <why>; the rest is not read.", where <why> is
 * "larger than maxSize bytes" for EFBIG, "not a regular file" for an open
 * refused as such, else the system text of error. */
void rstrNotReadText(char* out, size_t size, const char* name, int line, int error, long maxSize);

/* Placeholders: no effect; the int forms return 0. */
void rstrNop(void);
int rstrNop0(void);
int rstrNopFile(FILE* file);
int rstrNopText(const char* text, ...);
int rstrNopFd(int fd);
void rstrZero12a(char* field);
void rstrZero12b(char* field);
void rstrZero12c(char* field);
void rstrZero16(char* field);

#ifdef __cplusplus
}
#endif

#endif
