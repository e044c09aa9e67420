/* Continuous local time: local time that never runs backwards. Around a
 * switch back from daylight-saving time it runs at half speed through the
 * two hours around the switch instead of repeating an hour; at a switch
 * forward it jumps like native local time.
 *
 * The behaviour is chosen by the parameter "zdate/DSTswitch_contloctime",
 * read from the profile parameter store, or through the lookup function
 * given to ContLoctInit when one is given: "on" (also when there is no
 * value), "old", "off" or "utc" (also for any other text). */
#ifndef CONTLOCT_H
#define CONTLOCT_H

#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t ContLoctMode;
#define CONTLOCT_MODE_UNSET 0
#define CONTLOCT_MODE_ON    1   /* continuous, table based */
#define CONTLOCT_MODE_OLD   2   /* continuous, window based */
#define CONTLOCT_MODE_OFF   3   /* native local time */
#define CONTLOCT_MODE_UTC   4   /* UTC */

#define CONTLOCT_PARAM_NAME "zdate/DSTswitch_contloctime"

/* One interval of the time table: local = t - offset inside [start, end]. */
typedef struct ContLoctInterval {
    int64_t start;
    int64_t end;
    int64_t offset;
    int64_t isDst;
} ContLoctInterval;

/* Parameter lookup: (name, flags) -> value text or NULL. */
typedef const char* (*ContLoctParamFunc)(const char* name, int flags);
/* Trace function: printf-like with an opaque handle first (DpTrcWrite fits). */
typedef int (*ContLoctTraceFunc)(void* hdl, const char* fmt, ...);

struct tm* localtime_cont(const time_t* t);
struct tm* localtime_cont_r(const time_t* t, struct tm* result);
struct tm* ContLoctLocaltimeCont_R(const time_t* t, struct tm* result);
time_t ContLoctMktime(struct tm* tm);
char* ctime_cont_r(const time_t* t, char* buf);   /* buf of at least 26 bytes */
char* ctime_cont(const time_t* t);

void ContLoctInit(ContLoctParamFunc lookup);
void ContLoctSetTraceFunc(ContLoctTraceFunc func, void* hdl);
void ContLoctSetTraceLevel(int level);

/* Offset (UTC minus local, seconds) of the interval holding t (0 = now). */
long ContLoctGetOffset(time_t t);
/* Index of the interval holding t, -1 when none. */
int ContLoctGetTimezoneIndex(time_t t);
/* isDst of t (1/0) and in *lastSecond the last second before the next
 * switch (INT64_MAX when none within five years); -1 on failure. */
int ContLoctGetNextSwitch(time_t t, time_t* lastSecond);
const char* ContLoctModeName(void);
long ContLoctTmDiff(const struct tm* a, const struct tm* b);
/* "dd.mm.yyyy  hh:mm:ss dst|non dst|dst not def" or "NULL"; buf of at least
 * 40 bytes; returns buf. */
char* ContLoctFormatTm(const struct tm* tm, char* buf);

#ifdef __cplusplus
}
#endif

#endif
