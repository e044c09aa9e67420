/* Session status record: the fixed-layout record tsstst that describes the
 * running process to monitoring code, and pid_buffer with its process id. */
#ifndef TSS_H
#define TSS_H

#ifdef __cplusplus
extern "C" {
#endif

#define TSS_RECORD_SIZE 124
#define TSS_STATE_INITIAL 1
#define TSS_STATE_FILLED  2
#define TSS_STATE_RUNNING 3

extern int pid_buffer;
extern unsigned char tsstst[TSS_RECORD_SIZE];

void TssStorePid(void);
int TssInit(const char* programName);
int TssGetPid(void);
void TssSetRunning(void);
void TssTerminalName(char* field);

#ifdef __cplusplus
}
#endif

#endif
