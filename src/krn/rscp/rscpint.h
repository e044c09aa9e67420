/* Internals of the code-page library shared by its modules: start-up and
 * states, the table image build and its loaders, row entry, image services,
 * quality check and language keys. */
#ifndef RSCPINT_H
#define RSCPINT_H

#include <stdint.h>

#include "rscpapi.h"
#include "rscphook.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Library states. */
#define RSCP_STATE_FRESH 0
#define RSCP_STATE_INIT_STARTED 1
#define RSCP_STATE_INITIALIZED 2
#define RSCP_STATE_DAMAGED 3
#define RSCP_STATE_WRONG_VERSION 4
#define RSCP_STATE_REINITIALIZE 5

extern int rscpCCCState;

/* Start-up, finish and options. */
int rscpi__init(int mask);
int rscpi_init_just_in_case(const char* caller);
int rscpf_finish(void);
/* The simple calls (rscpllow) forget their readied converters: the next
 * call readies its converter afresh, for whatever page it names. */
void rscpllow__finish(void);
int rscpso_set_option(int option, int value, void* unused);
int rscpgo_get_option(int option, int* out);
int find_cachesizes(long* cacheSize, long* cache07Size);
int find_zorcode_max(long* highest);
int find_uchar_max(long* highest);
int rscpmcGetPUAParameter(const char* name, unsigned* value);
void rscpmcReinitCheck(void);
/* 1 with the stretch [from, to) of the image c that is zero since its
 * allocation and has not been written since the build (known during the
 * start-up check of a block from the default allocation), else 0. */
int rscpmcUntouched(const unsigned char* c, long* from, long* to);
/* Private-use lead characters held since start-up. */
unsigned rscpmcPUAIcon(void);
const unsigned char* rscpmcPUAIconUtf8(void);
unsigned rscpmcPUAFrame(void);
unsigned rscpmcPUAPrintControl(void);
unsigned rscpmcPUADBCReplacement(void);
/* Process generation, reorganisation depth and pending flag. */
int rscpmcProcessGeneration(void);
void rscpmcSetProcessGeneration(int generation);
int* rscpmcReorgDepth(void);
/* Process code page: four characters, no terminator. */
const char* rscpProcessCodePage(void);

/* Reorganisation, reconnection and invalidation. */
int rscpnr__need_reorg(int mode, int mask);
int rscpr__reconnect(int mask);
int rscpict3_invalidate_convert_tables(void* a, void* b, const char* reason, int reasonLen, int mask);
int rscpictw__invalidate_with_permission(void* a, void* b, const char* reason, int reasonLen, int mask);
int rscpict4_invalidate_convert_tables(const char* table, int tableLen, void* a, void* b, const char* reason,
                                       int reasonLen, int mask);
int rscpict4w__invalidate_with_permission(const char* table, int tableLen, void* a, void* b, const char* reason,
                                          int reasonLen, int mask);

/* Table image build. */
int rscpbc__build_ccc(long cacheSize, long cache07Size, long highestCode, const char* memKind, int mask);
int read_TCP00(int mask);
int read_TCP01(int mask);
int read_TCP0D(int mask);
int read_TCPDB(int mask);
int read_TCP0I(int mask);
int read_RFCDES(int mask);
/* Reads a TCPDB list from an open file: each valid code page goes through
 * rscpdlAddTCPDBRow; bad lines are reported on standard error with the name. */
void rscpmcReadTCPDBFile(void* file, const char* name);
int rscpdlAddTCPDBRow(const char* cp4);
int rscpsc7__store_in_cache07(const void* bytes, long length, long* offset, void** address);
int rscpess__enter_shift_sequence(int soLen, const unsigned char* so, int siLen, const unsigned char* si);
int rscpess__enter_shift_sequence_locked(int soLen, const unsigned char* so, int siLen, const unsigned char* si);
int rscpmcCompareCodePage(const void* a, const void* b);
void rscpmcFillImage(long offset, long length, int byte);
/* Bytes really allocated for the image by this process, 0 when none. */
long rscpmcBlockSize(void);
/* The result of the last start-up while it could not get the image's memory
 * and nothing started since; 0 otherwise. */
int rscpmcNoImageResult(void);
void rscpmcWriteStderrLine(const char* text, int width);
void lcListPrintable(const unsigned char* bytes, int length, char* buffer, int bufferLength);
int langKeyValid(char key);
int rscpLCAttach(void);

/* Row entry. */
typedef struct {
  char cp[4];
  int nlsKind;
} rscpMBInfo;

void rscpllResetTCP0D(void);
void rscpllResetTCPDB(void);
void rscpllResetTCP0I(void);
void rscpllEndTCP0I(void);
void rscpllBeginRFCDES(void);
void rscpllEndRFCDES(void);
void rscpllSpareStep(void);
void rscpllResetLegacyList(void);
void rscpllEnterTCP0I(const char* row);
/* Adds a TCPDB row; RSCPEINTERN (reported) before the library has its image. */
int rscpllAddTCPDB(const char* cp4);
int rscpllCheckTCPDB(int messages);
void rscpllAddTCP0D(const char* row, int withLanguage);
void rscpllCheckTCP0D(void);
int rscpllEnterTCP01(const char* row41);
/* Enters the built-in map rows (5 bytes each, ended by a zero number)
 * under the same rules as their text form. */
int rscpllEnterTCP01Rows(const unsigned char* rows);
/* Enters the built-in map the same way, run by run, without making its rows. */
int rscpllEnterTCP01Runs(void);
/* One run of them: numbers first .. first + length - 1 with consecutive
 * values from value on. */
int rscpllEnterTCP01Run(unsigned first, unsigned value, unsigned length);
void rscpllEnterTCP00(const char* row113, int level, int callerValue);
int rscpllTCP0DRowCount(void);
void rscpMBInfoClear(rscpMBInfo* info);
uint32_t rscpMBInfoCP(const rscpMBInfo* info);
int rscpMBInfoInit(rscpMBInfo* info, const char* cp4);
int rscpMBInfoMaxCharLen(const rscpMBInfo* info);
int rscpMBInfoCharLen(const rscpMBInfo* info, const unsigned char* bytes, int length);
int rscpNLSMaxCharLen(int kind);
int rscpNLSCharLen(const unsigned char* bytes, int length, int kind);

/* Image services. */
unsigned char* rscpGetCCC(void);
void rscpSetCCC(unsigned char* image);
void rscpSetState(int state);
typedef struct {
  int32_t state;
  char stamp[16];
} rscpStateRecord;
const rscpStateRecord* rscpStateHistory(void);
void rscpNotifyChange(int value);
int rscpgs__get_sema(int id);
int rscprs__release_sema(int id);
int rscpGetSemaAndWritePermission(int id, void* unused, int value);
int rscpReleaseWritePermissionAndSema(int id);
void rscpFlushStatistics(void);
/* Adds the statistics of one image header to another's. */
void rscpmlAddStatistics(unsigned char* dst, const unsigned char* src);
void* rscpCountEvent(int index);
/* Look-ups of code-page entries (GetCPInfo) in the process statistics
 * block since its last flush into the image. */
void rscpCountLookup(void);
int32_t rscpLookupCount(void);
/* Clone counters of the process statistics block, one per simple call
 * (RSCP_CLONE_* in rscpapi.h); their image totals grow at each statistics
 * flush. */
void rscpCountClone(int which);
uint32_t rscpCloneCount(int which);
int32_t rscpCloneTotal(int which);
int rscpGetNewICUObjectID(int64_t* id);
void rscpRegisterAttachAddress(int mode, int lockFlag, int* out);
int rscpli__load_init(void);
int rscpli__finish(void);
int rscpli__reset(void);
int rscpHasDataAccess(void);
void rscpvSetSeparators(const char* text, int length, RscphPrinter printer);
int rscpvSeparatorCount(void);
int rscpvIsSeparator(unsigned char c);
int rscpmiHexByte(const char* two);
int rscpmiGetCfontCacheVersion(int* out);
int rscpmiGetPrintIndicDigits(int* out);
int rscpmiGetBidiCtrlFilter(int* out);
int rscpmiLanguageList(char* buffer, int length);
int rscpmiLanguageInList(char key);
/* 1 when key is among the language keys a provider lists (blank-ended,
 * at most 256; a provider result other than 0 or 128 counts as empty). */
int rscpKeyInLangList(int (*provider)(char*, int), char key);
int rscpmiDefaultLanguage(char* out);
typedef struct {
  int count;
  const char* text;
} rscpCommonChars;
int rscpvNoCommonChars(const rscpCommonChars* record, int* out);
int rscpvNoSeparatorTable(void);
int rscpCompareBuildEntries(const void* a, const void* b);
const char* rscpFmtLocaleKey(const char* key28);
const char* rscpFmtLangCP(const char* key5);
int rscpCutPartialMBChar(char* text, int length, int fill, int* out);
int rscpmc3_init(int mode);
int rscpmc4_init(int mode);
int rscptuaNoDB(void);
int rscpctdd__check_tabin_DD(void);
int rscpgdi__general_db_init(void);
void rscpccf(void);
int rstshxp__has_exec_permission(void* unused, char* out1, char* out2);
int rscpf1t__flush_one_table(const char* table);

/* Table state and quality check. */
typedef void (*RscpLineWriter)(const char* text, int len, void* arg);
const char* rscpmc5Ident(int mode);
void rscpDrawRangeBar(char* buf, int width, long from, long to, long total);
const char* rscpCCCStateName(int state);
const char* rscpNoUnicodeCodePage(void);
int rscpgss_get_shift_sequence(int index, int* soLen, const unsigned char** so, int* siLen,
                               const unsigned char** si);
int rscpfss_find_shift_sequence(int soLen, const unsigned char* so, int siLen, const unsigned char* si);
int rscpfbs_find_back_sequence(int siLen, const unsigned char* si);
int rscpTimeStampValid(const char* stamp16);
void rscpCPFlagsText(char* buf, int size, int flags);
int rscpmli_memory_and_lock_info(RscpLineWriter writer, void* arg, int level, int* problems);
int rscpqc_quality_check(RscpLineWriter errWriter, void* errArg, RscpLineWriter warnWriter, void* warnArg,
                         int level, int* errors, int* warnings);
int rscpcr_check_reorg(unsigned char** image, int* generation);
/* Reorganises a stale image (rscpnr__need_reorg, mode 0) inside the
 * "rscpmreorg" trace bracket, with the reorganisation depth raised; when
 * that succeeds and `then` is given, then(arg) runs inside the bracket too
 * (the re-activation of a stale object) and gives the result. */
int rscpmReorgTraced(int mask, int (*then)(void* arg), void* arg);

/* Language keys. */
const char* rscpLangKeyList(void);
int rscpLangKeyOfIso(char* key, const char* iso2);
int rscpLangKeyOfIsoU(uint16_t* key, const char* iso2);
int rscpIsoOfLangKey(char* iso2, char key);
int rscpIsoOfLangKeyU(char* iso2, uint16_t key);

#ifdef __cplusplus
}
#endif

#endif
