/* Socket layer, internal: the trace writer shared by the socket calls, the
 * descriptor passing and the select sets. */
#ifndef SIXXI_H
#define SIXXI_H

#include <stdarg.h>

/* Writes one trace line at level; error lines carry file and line as
 * their location. */
void SiTrcV(const char* file, int line, int level, bool error, const char* fmt, va_list ap);

/* Trace line of the socket calls and descriptor passing. */
void SiUxTrc(int level, bool error, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

#endif
