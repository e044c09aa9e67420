/* Start-up trace of the vezov wrappers: their own trace level (read once
 * from VEZOV_INIT_TRACE_LEVEL), the vezov trace line on standard error and
 * the switch to the 7-bit fallback in which no ICU library is loaded. */
#ifndef VEZOVTRC_H
#define VEZOVTRC_H

#ifdef __cplusplus
extern "C" {
#endif

/* Level of the start-up and loader messages: 0 none, 1 low, 4 medium, 16 high. */
extern int vezov_trace_level;

/* Once per process: sets vezov_trace_level from VEZOV_INIT_TRACE_LEVEL. */
void vezovInitTraceLevel(void);
/* Switches the process to the 7-bit fallback. */
void vezov_set7bitUnicode(void);
/* 1 after vezov_set7bitUnicode. */
int vezovIs7bitUnicode(void);

/* Writes one vezov trace line: the formatted message (padded with blanks to
 * column 79 above level 3), then " [file line] pid = n" and a newline. */
void vezovTraceLine(const char* file, int line, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

#ifdef __cplusplus
}
#endif

#endif
