/* Linux settings check: resource limits, page size, shared-memory kernel
 * settings, physical memory, swap and the tmpfs at /dev/shm, collected as
 * texts in three lists (warnings, computed values, report lines), and the
 * memory defaults derived from the physical memory. */
#ifndef LINCHECK_H
#define LINCHECK_H

#ifdef __cplusplus
extern "C" {
#endif

#define LINCHECK_MSG_WARNING 1
#define LINCHECK_MSG_VALUES  2
#define LINCHECK_MSG_REPORT  3

int LinCheckNextMessage(char** text);
int LINCheckMemorySettings(void);
int LinGetMemoryInfo(int* swapMB, int* tmpfsMB);
int LinCheckMemoryDefaults(const char* defText, const char* valueText, const char* name, char* out);
int LinCheckAppendf(char** text, const char* format, ...) __attribute__((format(printf, 2, 3)));
int LinSysctlRead(const char* name, unsigned long* value);

/* The check as the parameter store's start-up asks for it. The check starts
 * processes (sysctl), so a start-up that does not use its result only notes
 * it with LinCheckMemorySettingsLater; LinCheckMemorySettingsResult runs a
 * check that is noted or was never run and returns its kept result, and
 * LinCheckNextMessage runs a noted check before it hands out its texts. */
void LinCheckMemorySettingsLater(void);
int LinCheckMemorySettingsResult(void);

#ifdef __cplusplus
}
#endif

#endif
