/* Small platform functions of the Unix port: unique temporary files,
 * per-program profiling output names, a profiled fork, CPU affinity,
 * process priority and an unwinder probe. */
#ifndef UXPORT_H
#define UXPORT_H

#include <sys/types.h>
#include "zortypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Opens a new file (O_RDWR|O_CREAT|O_EXCL, 0600) from a template whose six
 * characters before the last suffixlen characters are "XXXXXX"; the name is
 * left in the template. -1 with errno EINVAL (bad template), EEXIST (all
 * names tried; template[0] is set to 0) or the last error after 1,000
 * consecutive other failures. */
int uxportMkstemps(char* tmpl, int suffixlen);
/* Same behaviour with its own name counter. */
int uxportMkstemps2(char* tmpl, int suffixlen);

/* Once per process: GMON_OUT_PREFIX=<old>_<program name>. putenv's result,
 * 0 when the variable is unset, 1 on every later call. */
int uxportSetGmonPrefix(void);

/* fork; the child sets GMON_OUT_PREFIX=<old>-<text> and restarts profiling. */
pid_t uxportForkProfiled(const char* text);

/* Without a list: number of online CPUs. Else sets the affinity of pid from a
 * comma-separated list of CPU numbers; result of the report printing. */
int Affinity(pid_t pid, const char* cpulist);

/* Sets the nice value of pid: "Low" 5, "Normal" 0, "High" -5 or a number. */
int uxportSetPriority(pid_t pid, const char* level);

/* 1 when _Unwind_GetIPInfo can be found in the running process. */
int uxportHasUnwindIPInfo(void);

#ifdef __cplusplus
}
#endif

#endif
