/* Trace hooks of the UTF-16 layer: the level and the replaceable writer of
 * the layer's own messages, the message frame, the standard reports, hex
 * dumps and the saved command line shown in the first message. */
#ifndef U16AUX_H
#define U16AUX_H

#include <stddef.h>
#include <stdio.h>

#include "u16converr.h"
#include "zortypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Level values. */
#define U16_TRACE_NONE 0
#define U16_TRACE_LOW 1
#define U16_TRACE_MEDIUM 4
#define U16_TRACE_HIGH 16

/* Receives every trace text (length bytes, no newline); its result is ignored. */
typedef int (*U16_TRACE_FUNC)(const char* text, int length);

extern int u16_trace_level;          /* starts at 4 */
extern U16_TRACE_FUNC u16_trace_func; /* starts as u16TraceToStderr */
extern int no_fgetcU_errors_max;     /* 100 */
extern int fgetcU_errors_interval;   /* 3600 seconds */
extern int no_fgetcU_errors;         /* 0 */

/* The default writer: the text and a newline on standard error. */
int u16TraceToStderr(const char* text, int length);

void u16SetTrace(U16_TRACE_FUNC func, int level);
void u16SetTraceFunc(U16_TRACE_FUNC func);
void u16SetFgetcErrorLimits(int errorsMax, long interval);
void u16SetCmdline(int argc, char** argv);
char* u16SaveName(const char* text);

/* Frames text and hands it to u16_trace_func in one call. */
void u16TraceHeader(const char* text, const char* file, int line, int endLine);
void u16TraceEndOfMessage(void);
void u16TraceArrayTooSmall(const char* lengthName, const char* function, const char* array,
                           const char* file, int line);
void u16TraceOutOfMemory(const char* function, const char* file, int line);
void u16TraceInternalError(const char* file, int line);
void u16TraceFormatError(const ZOR_UTF16* rest, int c, const char* file, int line);
void u16TraceFileOp(const char* path, int fd, const char* op, const char* file, int line);
const ZOR_UTF16* dbgAlignCheckStringU16(const ZOR_UTF16* s);
/* Reports invalid UTF-8 in src, decoding it again into dst (at most count
 * units) or, when dst is null, into a buffer of its own. */
void u16TraceConvError(ZOR_UTF16* dst, const char* src, size_t count, const char* file, int line,
                       const char* function);

void u16TraceHexU16(const ZOR_UTF16* units, int n);
void u16TraceHexBytes(const char* bytes, int n);
void u16TraceHexString(const char* s);
void u16TraceReadContext(const char* offending, const ZOR_UTF16* first, const ZOR_UTF16* last);
void u16TraceFileTail(FILE* stream);

/* Widens at most n bytes to units, stopping after the zero byte; returns dst. */
ZOR_UTF16* u16WidenN(ZOR_UTF16* dst, const char* src, size_t n);

#ifdef __cplusplus
}
#endif

#endif
