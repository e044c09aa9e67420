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
