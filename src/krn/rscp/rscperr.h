/* The error entry of the code-page library: one process-wide error stack,
 * the boxed and compact reports, the syslog and trace paths, the report
 * settings and the output writers. */
#ifndef RSCPERR_H
#define RSCPERR_H

#include <stdint.h>
#include <stdio.h>

#include "rscphook.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  char originClass;
  int32_t code;
  char module[8];
  int32_t number;
  int32_t line;
  char msgClass[20];
  char msgNo[3];
  char tsl01[3];
  char param1[64];
  uint8_t len1;
  char param2[64];
  uint8_t len2;
  char text[68];
  uint8_t logged;
  int64_t seq;
} rscpErrorEntry;

typedef struct {
  int16_t count;
  rscpErrorEntry entries[5];
  int32_t osErrno;
  char reserved[12];
  int32_t rtabError;
  int32_t rsqlError;
  int32_t ntabError;
  int32_t sqlCode;
  char sqlText[68];
  uint8_t valueB;
  uint8_t valueA;
  char tableName[30];
  char tableKey[30];
  char fileText[72];
  char callerName[30];
  uint8_t propagate;
} rscpErrorStack;

typedef void (*RscpeReportCallback)(FILE* file);

int rscpe__error(int code, char originClass, int mask, const char* ident, int number, int line,
                 const char* text, const char* tsl01, const char* param1, int len1, const char* param2,
                 int len2);
void rscpe__propagate_next(void);
void rscpe__file_error(int err, const char* text, int len);
void rscpe__ntab_error(int number);
void rscpe__rsql_error(int number);
void rscpe__sql_error(int number, const char* text, int len);
void rscpe__rtab_error(int number, int valueA, int valueB, const char* tableName, const char* key);

rscpErrorStack* rscpe__get_stack(void);
void rscpe__clear_stack(void);
void rscpe__restore_stack(const rscpErrorStack* saved);

void rscpe__print_report(const rscpErrorStack* stack, RscphWriter writer);
void rscpe__format_report(const rscpErrorStack* stack, RscphPrinter printer, RscphWriter writer);
void rscpe__print_report_to(const rscpErrorStack* stack, FILE* file);
void rscpe__print_trail(const rscpErrorStack* stack, RscphWriter writer);
void rscpe__to_syslog(rscpErrorStack* stack);

/* Accessors of the stack. */
int rscpe__first_code(void);
int rscpe__last_code(void);
int rscpe__sql_code(void);
int rscpe__last_text(char* buf, int len);
int rscpe__last_text_a7(char* buf, int len);
int rscpe__last_params(const char** p1, int* len1, const char** p2, int* len2);
int rscpe__sql_text(char* buf, int len);

void rscpe__rtab_param(int number, const char* name, const char** out, int* outLen);
const char* rscpe__number_param(long number);
const char* rscpe__errno_text(int err);
const char* rscpe__module_name(const char* ident);
const char* rscpe__ident_revision(const char* ident);
const char* rscpe__ident_path(const char* ident);

/* Name of an origin class, 35 characters blank padded. */
const char* rscpe__class_name(char originClass);

int rscpe__set_style(int style);
int rscpe__get_style(void);
int rscpe__set_counters(int on);
int rscpe__get_counters(void);
int rscpe__set_class_c(int on);
int rscpe__get_class_c(void);
int rscpe__set_verbose(int level);
int rscpe__get_verbose(void);
int rscpe__set_on_error(int level);
RscphWriter rscpe__set_output(RscphWriter writer, int which);
RscphWriter rscpe__get_output(int which);
RscpeReportCallback rscpe__set_report_callback(RscpeReportCallback f);
FILE* rscpe__set_report_file(FILE* file);
FILE* rscpe__get_report_file(void);
void rscpe__set_tracing(int flag);
int rscpe__get_tracing(void);

/* Writes text of len bytes and a line end to standard error. */
void rscpe__write_stderr(const char* text, int len);
/* Formats and writes one line through output writer 1 or 2. */
void rscpe__out(int which, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
/* The 30-character caller-name field: who started the library; it starts as
 * "compile_time" and is blanked by the public start-up. Every recorded error
 * copies it into its stack. */
char* rscpe__caller_field(void);

#ifdef __cplusplus
}
#endif

#endif
